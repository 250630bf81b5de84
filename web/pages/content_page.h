#pragma once

#include "internal/components/page/page.h"
#include "internal/platform/html/component.h"

namespace tavelin::pages {

// The page's title over a wide image, then its content, as HTML, in a centred column.
html::Component ContentPage(page::Page content);
// The page's own cover, when it has one, under its title, then its text in a column sized for
// reading.
html::Component Article(page::Page content);

}  // namespace tavelin::pages

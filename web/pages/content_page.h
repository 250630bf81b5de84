#pragma once

#include "internal/components/page/page.h"
#include "internal/platform/html/component.h"

// The sample site's content page.
namespace tavelin::pages {

// The page's title over a wide image, then its content, as HTML, in a centred column.
html::Component ContentPage(page::Page content);

}  // namespace tavelin::pages

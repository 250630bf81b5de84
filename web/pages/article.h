#pragma once

#include "internal/components/page/page.h"
#include "internal/platform/html/component.h"

// The markdown site's content page.
namespace tavelin::pages {

// The page's own cover, when it has one, under its title, then its text in a column sized for
// reading.
html::Component Article(page::Page content);

}  // namespace tavelin::pages

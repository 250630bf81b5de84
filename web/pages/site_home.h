#pragma once

#include <vector>

#include "internal/components/page/page.h"
#include "internal/platform/html/component.h"

// The markdown site's views, without the frame around them.
namespace tavelin::pages {

// One tile per page, in the list's order: the cover described by its page's title, the title
// linking to the page; a page without a cover gets its title alone.
html::Component SiteHome(std::vector<page::PageHeader> pages);

}  // namespace tavelin::pages

#pragma once

#include <vector>

#include "internal/components/page/page.h"
#include "internal/platform/html/component.h"

// The views of the site's pages, without the frame around them.
namespace tavelin::pages {

// One image tile per page, in the list's order: the cover with the title linking to the page.
html::Component Home(std::vector<page::PageHeader> pages);
// Home for the site's own pages: each cover described by its page's title.
html::Component SiteHome(std::vector<page::PageHeader> pages);

}  // namespace tavelin::pages

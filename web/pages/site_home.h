#pragma once

#include <string>
#include <vector>

#include "internal/components/page/page.h"
#include "internal/components/variants/variants.h"
#include "internal/platform/html/component.h"

// The markdown site's views, without the frame around them.
namespace tavelin::pages {

// The home page's title as its heading (for readers of headings), then one tile per page, in the
// list's order: the cover described by its page's title, the title linking to the page in the
// visitor's language; a page without a cover gets its title alone. A cover that pictures
// describes is a picture, the first one loaded first.
html::Component SiteHome(std::string title, std::vector<page::SitePage> pages,
                         variants::Described pictures = {});

}  // namespace tavelin::pages

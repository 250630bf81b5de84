#pragma once

#include <vector>

#include "internal/components/page/page.h"
#include "internal/platform/html/component.h"

// The sample site's views, without the frame around them.
namespace tavelin::pages {

// One image tile per page, in the list's order: the cover with the title linking to the page.
html::Component Home(std::vector<page::PageHeader> pages);

}  // namespace tavelin::pages

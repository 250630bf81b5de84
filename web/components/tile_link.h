#pragma once

#include <string_view>

#include "internal/components/page/page.h"
#include "internal/platform/html/component.h"

namespace tavelin::components {

// The page's title as a link to the page, laid over its tile; the title styled by title_class.
html::Component TileLink(const page::PageHeader& header, std::string_view title_class);

}  // namespace tavelin::components

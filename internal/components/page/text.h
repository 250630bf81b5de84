#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/components/markdown/markdown.h"
#include "internal/platform/errors/errors.h"

// What both page calls make of a content file: its title and its HTML.
namespace tavelin::page {

// A name the site never publishes: one beginning with "." or "_".
bool HasHiddenName(std::string_view name);

// The first level-one heading of text.
Result<std::string> FirstTitle(std::string_view text);

// The text of the page uid in folder as HTML: image addresses of the share become image routes,
// links to the page folders pages name that page in language. Kept per thread for the same inputs.
markdown::Document RenderText(std::string_view text, const std::string& folder,
                              const std::string& uid, const std::string& language,
                              const std::vector<std::string>& pages);

}  // namespace tavelin::page

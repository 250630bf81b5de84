#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/html/component.h"

// The frame of every page and the one way a page leaves the server.
namespace tavelin::layouts {

// The whole document: head with icon, stylesheet and scripts, the header with the home link and
// one link per language, and the child content inside main.
html::Component Base(std::string title);

// What the document's head says about the page it holds.
struct Head {
  std::string title;
  // The text's first paragraph; none when empty.
  std::string description;
  // The page's path below the language prefix, split at "/" ({""} for the home page), from which
  // its canonical address and its addresses in every language are made; nothing for a page no
  // address stands for, such as an error page, which crawlers are told not to index.
  std::optional<std::vector<std::string>> segments;
  // The site's public origin, before those addresses; it must outlive the render.
  std::string_view origin;
};

// The frame of the site's own pages: Base with the head's title, description and addresses,
// the preload extension served by the site itself, and language links that load the whole
// document in the other language.
html::Component SiteBase(Head head);

// What a boosted request gets beside the page body: the page's title and the header with the
// language links of the page, which replaces the one the browser shows.
html::Component SiteHeaderUpdate(std::string title);

}  // namespace tavelin::layouts

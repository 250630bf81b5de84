#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/components/frontmatter/frontmatter.h"
#include "internal/platform/html/component.h"

// The frame of every page and the one way a page leaves the server.
namespace tavelin::layouts {

// The whole document: head with icon, stylesheet and scripts, the header with the home link and
// one link per language, and the child content inside main.
html::Component Base(std::string title);

// What the site file sets for the frame of every page.
struct SiteFrame {
  std::string name = "Tavelin";
  // Named in the footer and the head.
  std::string author;
  struct Link {
    std::string text;
    std::string href;
  };
  std::vector<Link> footer;
};

// The frame the site file's keys give; today's name without them.
SiteFrame FrameOf(const frontmatter::Site& site);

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
  // The languages the page has a text of its own in; the alternates name only these, and a page
  // shown in a language it has no text in names the first one's address as canonical. Empty: all.
  std::vector<std::string> languages;
  // The cover's path without its leading "/" ("images/..."), the picture of a shared link; none
  // when empty.
  std::string image;
  // An article rather than the site's front page, dated when published is set (a <time> value).
  bool article = false;
  std::string published;
  SiteFrame site;
};

// The frame of the site's own pages: Base with the head's title, description, addresses, feed
// and share previews (Open Graph), the preload extension served by the site itself, a skip link,
// language links that load the whole document in the other language and mark the current one,
// and a footer with the site file's links and the feed.
html::Component SiteBase(Head head);

// What a boosted request gets beside the page body: the page's title and the header with the
// language links of the page, which replaces the one the browser shows.
html::Component SiteHeaderUpdate(std::string title, std::string site_name);

}  // namespace tavelin::layouts

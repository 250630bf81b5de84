/*
 * Turns an address written in a page into a normalized absolute path. The raw address is cut and
 * screened first, then decoded and checked, and only then split into segments, so escaped dots and
 * slashes count like plain ones. From "/reisen/", "../a%20b/./c.jpg?x" gives "/a b/c.jpg".
 */
#include <string>
#include <vector>

#include "internal/components/markdown/markdown.h"
#include "internal/platform/urls/percent.h"
#include "internal/platform/utf8/utf8.h"

namespace tavelin::markdown {
namespace {

bool validUtf8(std::string_view s) {
  char32_t rune;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = utf8::DecodeRune(s, i, rune);
    if (n == 0 || rune == 0) return false;
    i += n;
  }
  return true;
}

// Applies the segments of path to segments, "." and ".." resolved; false when ".." would leave
// the root.
bool walk(std::string_view path, std::vector<std::string_view>& segments) {
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view segment = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    // Doubled, leading and trailing slashes yield empty segments, so "/a//b/" leaves just a and b.
    if (segment.empty() || segment == ".") continue;
    if (segment != "..") {
      segments.push_back(segment);
      continue;
    }
    if (segments.empty()) return false;
    segments.pop_back();
  }
  return true;
}

// Looks at the path before the walk, which drops the trailing slash and dots that mark a folder.
bool namesFolder(std::string_view path) {
  return path.ends_with('/') || path == "." || path == ".." || path.ends_with("/.") ||
         path.ends_with("/..");
}

}  // namespace

std::optional<std::string> ResolveSharePath(std::string_view page_folder,
                                            std::string_view address) {
  // Cut before decoding, so that an escaped "%3F" stays part of a name.
  address = address.substr(0, address.find_first_of("?#"));
  if (address.empty() || address.starts_with("//")) return std::nullopt;
  std::size_t colon = address.find(':');
  // Without a slash find gives npos, the largest value, so "a:b" is refused while "./a:b" passes.
  if (colon != std::string_view::npos && colon < address.find('/')) return std::nullopt;
  std::optional<std::string> path = urls::PercentDecode(address);
  if (!path || !validUtf8(*path)) return std::nullopt;

  // These views point into page_folder and *path, which must outlive them.
  std::vector<std::string_view> segments;
  if (!path->starts_with('/') && !walk(page_folder, segments)) return std::nullopt;
  if (!walk(*path, segments)) return std::nullopt;
  std::string shared = "/";
  for (std::string_view segment : segments) {
    shared.append(segment);
    shared += '/';
  }
  if (!segments.empty() && !namesFolder(*path)) shared.pop_back();
  return shared;
}

}  // namespace tavelin::markdown

/*
 * Works on paths purely as text, segment by segment, without consulting a file system.
 */
#include "internal/platform/urls/paths.h"

#include "internal/platform/strings/strings.h"

namespace tavelin::urls {

std::string CleanPath(std::string_view p) {
  bool rooted = p.starts_with('/');
  std::string out = rooted ? "/" : "";
  out.reserve(p.size());
  // ".." never climbs above the root, nor above the ".." segments a relative path keeps.
  size_t floor = out.size();
  for (std::string_view segment : strings::Split(p, '/')) {
    if (segment.empty() || segment == ".") continue;
    if (segment == ".." && out.size() > floor) {
      size_t slash = out.rfind('/');
      // For "a/b/.." this cuts back to "a"; for "a/.." no slash is left, so out shrinks to the
      // floor, here empty, and "." is returned.
      out.resize(slash == std::string::npos || slash < floor ? floor : slash);
      continue;
    }
    if (segment == ".." && rooted) continue;
    if (out.size() > (rooted ? 1 : 0)) out += '/';
    out += segment;
    // A kept ".." must not be removed by a later one: "../.." stays whole, while "../a/.." becomes
    // "..".
    if (segment == "..") floor = out.size();
  }
  return out.empty() ? "." : out;
}

bool HasDotDotSegment(std::string_view path) {
  for (std::string_view segment : strings::Split(path, '/')) {
    if (segment == "..") return true;
  }
  return false;
}

}  // namespace tavelin::urls

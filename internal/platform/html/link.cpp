/*
 * Decides whether a link is kept by comparing the text before its first colon with a fixed list of
 * schemes.
 */
#include "internal/platform/html/link.h"

#include <cctype>

namespace tavelin::html {
namespace {

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Only a is lowered, so b must already be lower case.
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return true;
}

}  // namespace

std::string_view CheckLink(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos) return url;
  std::string_view scheme = url.substr(0, colon);
  if (scheme.find('/') != std::string_view::npos) return url;
  for (std::string_view allowed : {"http", "https", "mailto", "tel", "ftp", "ftps"}) {
    if (equalFold(scheme, allowed)) return url;
  }
  // An empty scheme (":x") or one with a leading space (" http:") matches nothing and ends here.
  return kRefusedLink;
}

}  // namespace tavelin::html

/*
 * Decides which address may stand in a link: the scheme is extracted first and matched against a
 * fixed list, and only an address that passes has its backslashes encoded.
 */
#include "internal/platform/html/link.h"

#include <optional>

namespace tavelin::html {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isSchemeChar(char c) {
  return isAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}
bool isDropped(char c) { return c == '\t' || c == '\n' || c == '\r'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The scheme of url in lower case as a browser parses it, nothing when it has none.
std::optional<std::string> schemeOf(std::string_view url) {
  // The cast in the loop matters where char is signed: bytes from 0x80 up would be negative and
  // skipped as leading blanks.
  std::size_t i = 0;
  while (i < url.size() && static_cast<unsigned char>(url[i]) <= ' ') ++i;
  std::string scheme;
  for (; i < url.size(); ++i) {
    char c = url[i];
    if (isDropped(c)) continue;
    if (c == ':') break;
    if (!(scheme.empty() ? isAlpha(c) : isSchemeChar(c))) return std::nullopt;
    scheme += lower(c);
  }
  // Text that ends without a colon has no scheme, and neither has ":x", where nothing precedes it.
  if (i == url.size() || scheme.empty()) return std::nullopt;
  return scheme;
}

bool allowed(std::string_view scheme) {
  for (std::string_view known : {"http", "https", "mailto", "tel", "ftp", "ftps"}) {
    if (scheme == known) return true;
  }
  return false;
}

}  // namespace

std::string_view CheckLink(std::string_view url, std::string& encoded) {
  std::optional<std::string> scheme = schemeOf(url);
  if (scheme && !allowed(*scheme)) return kRefusedLink;
  if (url.find('\\') == std::string_view::npos) return url;
  // Here a\b becomes a%5Cb, and the view returned points into encoded, so the caller must keep
  // that string alive and unchanged.
  encoded.clear();
  for (char c : url) {
    if (c == '\\') {
      encoded += "%5C";
    } else {
      encoded += c;
    }
  }
  return encoded;
}

}  // namespace tavelin::html

/*
 * Joins a share's base URL with a path and percent-encodes the result, or only a single segment.
 * RequestURL joins first and escapes afterwards, so the path inside the base URL is escaped too
 * and has to arrive unescaped: a "%20" in it would become "%2520".
 */
#include "internal/filesystem/webdav_url.h"

namespace tavelin::filesystem {
namespace {

// Where the path of url begins: after "scheme://authority", or at 0 without a scheme.
std::size_t pathStart(std::string_view url) {
  std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return 0;
  std::size_t slash = url.find('/', scheme + 3);
  return slash == std::string_view::npos ? url.size() : slash;
}

}  // namespace

std::string EscapePathSegment(std::string_view segment) {
  static constexpr urls::ByteSet kKeep = urls::AlphanumericAnd("-_.~$&+:=@");
  return urls::PercentEncode(segment, kKeep, urls::HexCase::kUpper);
}

std::string RequestURL(std::string_view base_url, std::string_view path) {
  if (base_url.ends_with('/')) base_url.remove_suffix(1);
  if (path.starts_with('/')) path.remove_prefix(1);
  std::string joined(base_url);
  joined += '/';
  joined += path;
  std::size_t start = pathStart(joined);
  // Every segment escaped, the "/" between them kept.
  static constexpr urls::ByteSet kKeep = urls::AlphanumericAnd("-_.~$&+:=@/");
  return joined.substr(0, start) +
         urls::PercentEncode(std::string_view(joined).substr(start), kKeep, urls::HexCase::kUpper);
}

std::string CleanBaseURL(std::string_view base_url) {
  std::string url(base_url);
  std::size_t scheme = url.find("://");
  if (scheme != std::string::npos) {
    std::size_t authority = scheme + 3;
    std::size_t end = url.find_first_of("/?#", authority);
    // The last "@" counts, so a password containing "@" is removed whole. Without a path, end is
    // npos and substr stops at the string's end.
    std::size_t at = std::string_view(url).substr(authority, end - authority).rfind('@');
    if (at != std::string_view::npos) url.erase(authority, at + 1);
  }
  if (!url.ends_with('/')) url += '/';
  return url;
}

}  // namespace tavelin::filesystem

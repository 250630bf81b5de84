/*
 * Splits and decodes request targets, brings paths to the form routes are matched on, and escapes
 * strings for output. ParseTarget decodes the path but does not clean it; cleaning is a separate
 * step.
 */
#include "internal/platform/http/url.h"

#include <optional>

#include "internal/platform/strings/strings.h"
#include "internal/platform/urls/percent.h"

namespace tavelin::http {
namespace {

constexpr urls::ByteSet KeptInLocation() {
  urls::ByteSet keep{};
  for (int c = 0x20; c < 0x7F; ++c) keep[c] = true;
  return keep;
}

}  // namespace

Result<Url> ParseTarget(std::string_view target) {
  if (target.starts_with("http://") || target.starts_with("https://")) {
    size_t authority = target.find("//") + 2;
    size_t path_start = target.find_first_of("/?", authority);
    target =
        path_start == std::string_view::npos ? std::string_view("/") : target.substr(path_start);
    if (target.front() == '?') return ParseTarget("/" + std::string(target));
  }
  if (target.empty() || target.front() != '/') return errors::New("invalid request target");
  // Split before decoding, so that an escaped "?" stays in the path: "/a%3Fb?c" gives the path
  // "/a?b" and the query "c".
  size_t query = target.find('?');
  std::string_view raw_path = target.substr(0, query);
  std::optional<std::string> path = urls::PercentDecode(raw_path);
  if (!path) return errors::New("invalid URL escape");
  std::string raw_query(query == std::string_view::npos ? "" : target.substr(query + 1));
  return Url{std::move(*path), std::move(raw_query)};
}

std::string CleanRequestPath(std::string_view p) {
  if (p.empty()) return "/";
  std::string rooted = p.front() == '/' ? std::string(p) : "/" + std::string(p);
  std::string clean = CleanPath(rooted);
  // Cleaning drops the final slash, so it is put back: "a//b/" becomes "/a/b" and then "/a/b/".
  if (rooted.back() == '/' && clean != "/") clean += '/';
  return clean;
}

bool IsCleanRequestPath(std::string_view p) {
  if (!p.starts_with('/') || p.find("//") != std::string_view::npos) return false;
  for (std::string_view segment : strings::Split(p.substr(1), '/')) {
    if (segment == "." || segment == "..") return false;
  }
  return true;
}

std::string EscapePath(std::string_view p) {
  // "%" is not kept, so text that is already escaped is escaped again: "%20" becomes "%2520".
  static constexpr urls::ByteSet kKeep = urls::AlphanumericAnd("-_.~$&+,/:;=@");
  return urls::PercentEncode(p, kKeep, urls::HexCase::kUpper);
}

std::string EscapeLocation(std::string_view s) {
  // "%" is kept here, so existing escapes survive, while CR and LF become "%0d%0a" and cannot end
  // the header line.
  static constexpr urls::ByteSet kKeep = KeptInLocation();
  return urls::PercentEncode(s, kKeep, urls::HexCase::kLower);
}

}  // namespace tavelin::http

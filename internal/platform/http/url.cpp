#include "internal/platform/http/url.h"

#include <algorithm>
#include <array>
#include <functional>

#include "internal/platform/strings/strings.h"

namespace tavelin::http {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<std::string> PercentDecode(std::string_view s) {
  if (s.find('%') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    int hi = i + 2 < s.size() ? HexValue(s[i + 1]) : -1;
    int lo = i + 2 < s.size() ? HexValue(s[i + 2]) : -1;
    if (hi < 0 || lo < 0) return errors::New("invalid URL escape");
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// Which bytes stand for themselves, by byte value.
using ByteSet = std::array<bool, 256>;

constexpr ByteSet KeptInPath() {
  ByteSet keep{};
  for (int c = 0; c < 256; ++c) {
    keep[c] =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        std::string_view("-_.~$&+,/:;=@").find(static_cast<char>(c)) != std::string_view::npos;
  }
  return keep;
}

constexpr ByteSet KeptInLocation() {
  ByteSet keep{};
  for (int c = 0x20; c < 0x7F; ++c) keep[c] = true;
  return keep;
}

// Sized once and filled in place: a hostile path may need an escape for every byte.
std::string HexEscape(std::string_view s, const ByteSet& keep, const char* digits) {
  auto kept = [&](char c) { return keep[static_cast<unsigned char>(c)]; };
  auto escaped = static_cast<size_t>(std::count_if(s.begin(), s.end(), std::not_fn(kept)));
  std::string out(s.size() + 2 * escaped, '\0');
  char* w = out.data();
  for (char c : s) {
    if (kept(c)) {
      *w++ = c;
    } else {
      auto byte = static_cast<unsigned char>(c);
      *w++ = '%';
      *w++ = digits[byte >> 4];
      *w++ = digits[byte & 0xF];
    }
  }
  return out;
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
  size_t query = target.find('?');
  std::string_view raw_path = target.substr(0, query);
  Result<std::string> path = PercentDecode(raw_path);
  if (!path.ok()) return path.error();
  std::string raw_query(query == std::string_view::npos ? "" : target.substr(query + 1));
  return Url{std::move(path).value(), std::move(raw_query)};
}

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
      out.resize(slash == std::string::npos || slash < floor ? floor : slash);
      continue;
    }
    if (segment == ".." && rooted) continue;
    if (out.size() > (rooted ? 1 : 0)) out += '/';
    out += segment;
    if (segment == "..") floor = out.size();
  }
  return out.empty() ? "." : out;
}

std::string CleanRequestPath(std::string_view p) {
  if (p.empty()) return "/";
  std::string rooted = p.front() == '/' ? std::string(p) : "/" + std::string(p);
  std::string clean = CleanPath(rooted);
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
  static constexpr ByteSet kKeep = KeptInPath();
  return HexEscape(p, kKeep, "0123456789ABCDEF");
}

std::string EscapeLocation(std::string_view s) {
  static constexpr ByteSet kKeep = KeptInLocation();
  return HexEscape(s, kKeep, "0123456789abcdef");
}

}  // namespace tavelin::http

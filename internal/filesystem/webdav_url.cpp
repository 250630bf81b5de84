#include "internal/filesystem/webdav_url.h"

namespace tavelin::filesystem {
namespace {

bool staysInSegment(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-_.~$&+:=@").find(static_cast<char>(c)) != std::string_view::npos;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Where the path of url begins: after "scheme://authority", or at 0 without a scheme.
std::size_t pathStart(std::string_view url) {
  std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return 0;
  std::size_t slash = url.find('/', scheme + 3);
  return slash == std::string_view::npos ? url.size() : slash;
}

std::string escapePath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (;;) {
    std::size_t slash = path.find('/');
    out += EscapePathSegment(path.substr(0, slash));
    if (slash == std::string_view::npos) return out;
    out += '/';
    path.remove_prefix(slash + 1);
  }
}

}  // namespace

std::string EscapePathSegment(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(segment.size());
  for (char ch : segment) {
    auto c = static_cast<unsigned char>(ch);
    if (staysInSegment(c)) {
      out += ch;
      continue;
    }
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out;
}

std::string RequestURL(std::string_view baseURL, std::string_view path) {
  if (baseURL.ends_with('/')) baseURL.remove_suffix(1);
  if (path.starts_with('/')) path.remove_prefix(1);
  std::string joined(baseURL);
  joined += '/';
  joined += path;
  std::size_t start = pathStart(joined);
  return joined.substr(0, start) + escapePath(std::string_view(joined).substr(start));
}

std::string CleanBaseURL(std::string_view baseURL) {
  std::string url(baseURL);
  std::size_t scheme = url.find("://");
  if (scheme != std::string::npos) {
    std::size_t authority = scheme + 3;
    std::size_t end = url.find_first_of("/?#", authority);
    std::size_t at = std::string_view(url).substr(authority, end - authority).rfind('@');
    if (at != std::string_view::npos) url.erase(authority, at + 1);
  }
  if (!url.ends_with('/')) url += '/';
  return url;
}

bool HasDotDotSegment(std::string_view path) {
  for (;;) {
    std::size_t slash = path.find('/');
    if (path.substr(0, slash) == "..") return true;
    if (slash == std::string_view::npos) return false;
    path.remove_prefix(slash + 1);
  }
}

std::optional<std::string> PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    int high = hexValue(text[i + 1]);
    int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

}  // namespace tavelin::filesystem

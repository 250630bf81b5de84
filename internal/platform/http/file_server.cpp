#include "internal/platform/http/file_server.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <random>
#include <variant>
#include <vector>

#include "internal/platform/html/escape.h"
#include "internal/platform/http/sniff.h"
#include "internal/platform/http/url.h"

namespace tavelin::http {
namespace {

struct ByteRange {
  int64_t start;
  int64_t length;
};

std::string_view ContentTypeByExtension(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".avif", "image/avif"},
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".ico", "image/vnd.microsoft.icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".xml", "text/xml; charset=utf-8"},
  };
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos) return {};
  std::string_view ext = name.substr(dot);
  for (const auto& [known, type] : kTypes) {
    if (EqualFold(ext, known)) return type;
  }
  return {};
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<int64_t> ParseNonNegative(std::string_view s) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty() || value < 0) {
    return std::nullopt;
  }
  return value;
}

struct RangeError {
  std::string_view text;
  bool no_overlap;
};

// Parses a "Range" header against a file of size bytes; ranges that start past the end are dropped,
// and an error results when none is left from a header that named some.
std::variant<std::vector<ByteRange>, RangeError> ParseRange(std::string_view header, int64_t size) {
  constexpr RangeError kInvalid{"invalid range", false};
  if (!header.starts_with("bytes=")) return kInvalid;
  std::vector<ByteRange> ranges;
  bool no_overlap = false;
  header.remove_prefix(6);
  for (size_t start = 0; start <= header.size();) {
    size_t comma = std::min(header.find(',', start), header.size());
    std::string_view spec = Trim(header.substr(start, comma - start));
    start = comma + 1;
    if (spec.empty()) continue;
    size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return kInvalid;
    std::string_view first = Trim(spec.substr(0, dash)), last = Trim(spec.substr(dash + 1));
    if (first.empty()) {
      std::optional<int64_t> suffix = ParseNonNegative(last);
      if (!suffix) return kInvalid;
      int64_t length = std::min(*suffix, size);
      ranges.push_back({size - length, length});
      continue;
    }
    std::optional<int64_t> from = ParseNonNegative(first);
    if (!from) return kInvalid;
    if (*from >= size) {
      no_overlap = true;
      continue;
    }
    int64_t to = size - 1;
    if (!last.empty()) {
      std::optional<int64_t> end = ParseNonNegative(last);
      if (!end || *from > *end) return kInvalid;
      to = std::min(*end, size - 1);
    }
    ranges.push_back({*from, to - *from + 1});
  }
  if (no_overlap && ranges.empty()) return RangeError{"invalid range: failed to overlap", true};
  return ranges;
}

void ServeError(ResponseWriter& w, std::string_view text, int code) {
  for (std::string_view name : {"Cache-Control", "Content-Encoding", "Etag", "Last-Modified"}) {
    w.Header().Del(name);
  }
  WriteError(w, text, code);
}

void LocalRedirect(ResponseWriter& w, const Request& r, std::string target) {
  if (!r.URL().raw_query.empty()) target += "?" + r.URL().raw_query;
  w.Header().Set("Location", target);
  w.WriteHeader(301);
}

std::string RandomBoundary() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::string boundary;
  for (int i = 0; i < 4; ++i) boundary += fmt::format("{:016x}", random());
  return boundary.substr(0, 60);
}

std::string ContentRange(const ByteRange& r, int64_t size) {
  return fmt::format("bytes {}-{}/{}", r.start, r.start + r.length - 1, size);
}

std::string MultipartBody(const std::vector<ByteRange>& ranges, std::string_view data,
                          std::string_view type, const std::string& boundary) {
  std::string body;
  for (size_t i = 0; i < ranges.size(); ++i) {
    body += i == 0 ? "--" : "\r\n--";
    body += boundary;
    body += fmt::format("\r\nContent-Range: {}\r\nContent-Type: {}\r\n\r\n",
                        ContentRange(ranges[i], static_cast<int64_t>(data.size())), type);
    body.append(data.substr(ranges[i].start, ranges[i].length));
  }
  body += "\r\n--" + boundary + "--\r\n";
  return body;
}

void ServeFileBytes(ResponseWriter& w, const Request& r, std::string_view name,
                    std::string_view data) {
  std::string_view type = ContentTypeByExtension(name);
  if (type.empty()) type = SniffContentType(data);
  w.Header().Set("Content-Type", type);
  auto size = static_cast<int64_t>(data.size());
  std::string_view range_header = r.Header().Get("Range");
  // Without validators an If-Range can never match, so the whole file is sent.
  if (r.Header().Has("If-Range")) range_header = {};
  std::vector<ByteRange> ranges;
  if (!range_header.empty()) {
    auto parsed = ParseRange(range_header, size);
    if (auto* error = std::get_if<RangeError>(&parsed)) {
      if (!(error->no_overlap && size == 0)) {
        if (error->no_overlap) w.Header().Set("Content-Range", fmt::format("bytes */{}", size));
        ServeError(w, error->text, 416);
        return;
      }
    } else {
      ranges = std::get<std::vector<ByteRange>>(std::move(parsed));
    }
  }
  int64_t total = 0;
  for (const ByteRange& range : ranges) total += range.length;
  if (total > size) ranges.clear();
  w.Header().Set("Accept-Ranges", "bytes");
  if (ranges.size() == 1) {
    w.Header().Set("Content-Range", ContentRange(ranges[0], size));
    w.WriteHeader(206);
    w.WriteStatic(data.substr(ranges[0].start, ranges[0].length));
  } else if (ranges.size() > 1) {
    std::string boundary = RandomBoundary();
    w.Header().Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
    w.WriteHeader(206);
    w.Write(MultipartBody(ranges, data, type, boundary));
  } else {
    w.WriteStatic(data);
  }
}

void ServeDirList(ResponseWriter& w, const FileTree::Entry& dir) {
  std::string body =
      "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const auto& [name, child] : dir.children) {
    std::string shown = child->is_dir ? name + "/" : name;
    std::string href = EscapePath(shown);
    if (href.find(':') < href.find('/')) href = "./" + href;
    body += "<a href=\"" + html::Escape(href) + "\">" + html::Escape(shown) + "</a>\n";
  }
  body += "</pre>\n";
  w.Header().Set("Content-Type", "text/html; charset=utf-8");
  w.Write(body);
}

std::string_view BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

void ServeFile(ResponseWriter& w, const Request& r, const FileTree& tree) {
  std::string url_path = r.URL().path;
  if (!url_path.starts_with('/')) url_path.insert(0, "/");
  std::string clean =
      IsCleanRequestPath(url_path) && !url_path.ends_with('/') ? url_path : CleanPath(url_path);
  const FileTree::Entry* entry = tree.Find(std::string_view(clean).substr(1));
  if (entry == nullptr) {
    ServeError(w, "404 page not found", 404);
    return;
  }
  if (entry->is_dir) {
    if (!url_path.ends_with('/')) {
      LocalRedirect(w, r, std::string(BaseName(url_path)) + "/");
    } else {
      ServeDirList(w, *entry);
    }
    return;
  }
  if (url_path.ends_with('/')) {
    std::string_view base = BaseName(url_path);
    LocalRedirect(w, r, "../" + std::string(base == "/" ? "" : base));
    return;
  }
  ServeFileBytes(w, r, clean, entry->data);
}

}  // namespace

Handler FileServer(std::shared_ptr<const FileTree> tree) {
  return [tree = std::move(tree)](ResponseWriter& w, Request& r) {
    ServeFile(w, r, *tree);
    return Done();
  };
}

}  // namespace tavelin::http

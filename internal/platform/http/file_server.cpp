/*
 * Answers a URL path from a file tree in memory with a file, a directory list, a redirect or an
 * error. ServeFile looks up the cleaned path but decides between answer and redirect by the final
 * slash of the path as asked for. ServeFileBytes then sets the type, tries a compressed form of
 * the whole file and otherwise follows the range plan. File bytes go out as views, so their
 * storage must last until the response has been sent.
 */
#include "internal/platform/http/file_server.h"

#include <fmt/format.h>

#include <boost/container/small_vector.hpp>
#include <optional>
#include <vector>

#include "internal/platform/html/escape.h"
#include "internal/platform/http/content_coding.h"
#include "internal/platform/http/mime.h"
#include "internal/platform/http/range.h"
#include "internal/platform/http/url.h"

namespace tavelin::http {
namespace {

// These headers would describe the file, not the error text, if something set them earlier.
// Content-Range is left alone because a 416 answer uses it to tell the file's size.
void ServeError(ResponseWriter& w, std::string_view text, int code) {
  for (std::string_view name : {"Cache-Control", "Content-Encoding", "Etag", "Last-Modified"}) {
    w.Header().Del(name);
  }
  WriteError(w, text, code);
}

// The target is relative, so the client resolves it against the URL it asked for, including a
// prefix that was stripped before the path got here.
void LocalRedirect(ResponseWriter& w, const Request& r, std::string target) {
  if (!r.URL().raw_query.empty()) target += "?" + r.URL().raw_query;
  w.Header().Set("Location", target);
  w.WriteHeader(301);
}

// One range is a slice of the file's own bytes, never copied; several make a multipart body.
void ServeRanges(ResponseWriter& w, const std::vector<ByteRange>& ranges, std::string_view data,
                 std::string_view type) {
  w.WriteHeader(206);
  if (ranges.size() == 1) {
    // The start must not lie past the end of data, or substr throws.
    w.Header().Set("Content-Range", ContentRange(ranges[0], static_cast<int64_t>(data.size())));
    w.WriteStatic(data.substr(ranges[0].start, ranges[0].length));
    return;
  }
  std::string boundary = RandomBoundary();
  // This replaces the file's own type, which is handed to MultipartBody instead.
  w.Header().Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  w.Write(MultipartBody(ranges, data, type, boundary));
}

// The whole file in the coding the request ranks highest of those it is held in; false when the
// bytes as they are fit best. Ranges are only ever of those bytes, so a Range keeps them.
bool ServeEncoded(ResponseWriter& w, const Request& r, const FileTree::Entry& file) {
  if (file.encoded.empty() || r.Header().Has("Range")) return false;
  // Filled in the order of file.encoded, so the chosen index fits both lists and equal q values go
  // to the form the tree prefers.
  boost::container::small_vector<std::string_view, 4> codings;
  for (const FileTree::Encoded& form : file.encoded) codings.push_back(form.coding);
  std::optional<std::size_t> chosen = ChooseCoding(r.Header(), codings);
  if (!chosen) return false;
  w.Header().Set("Content-Encoding", file.encoded[*chosen].coding);
  w.WriteStatic(file.encoded[*chosen].data);
  return true;
}

void ServeFileBytes(ResponseWriter& w, const Request& r, std::string_view name,
                    const FileTree::Entry& file) {
  std::string_view data = file.data;
  // The extension decides first and the bytes are sniffed only when it gives no type. Sniffing
  // reads the plain data, so the type is also right for a compressed form.
  std::string_view type = ContentTypeByExtension(name);
  if (type.empty()) type = SniffContentType(data);
  w.Header().Set("Content-Type", type);
  if (ServeEncoded(w, r, file)) return;
  auto size = static_cast<int64_t>(data.size());
  std::string_view range_header = r.Header().Get("Range");
  // Without validators an If-Range can never match, so the whole file is sent.
  if (r.Header().Has("If-Range")) range_header = {};
  RangePlan plan = range_header.empty() ? RangePlan{} : PlanRanges(range_header, size);
  switch (plan.kind) {
    case RangePlan::Kind::kInvalid:
      ServeError(w, "invalid range", 416);
      return;
    case RangePlan::Kind::kUnsatisfiable:
      w.Header().Set("Content-Range", fmt::format("bytes */{}", size));
      ServeError(w, "invalid range: failed to overlap", 416);
      return;
    case RangePlan::Kind::kWhole:
      w.Header().Set("Accept-Ranges", "bytes");
      w.WriteStatic(data);
      return;
    case RangePlan::Kind::kPartial:
      w.Header().Set("Accept-Ranges", "bytes");
      ServeRanges(w, plan.ranges, data, type);
      return;
  }
}

// The links are relative to the directory, so the requested URL has to end in "/"; ServeFile
// redirects when it does not.
void ServeDirList(ResponseWriter& w, const FileTree::Entry& dir) {
  std::string body =
      "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const auto& [name, child] : dir.children) {
    std::string shown = child->is_dir ? name + "/" : name;
    std::string href = EscapePath(shown);
    // A browser would read "a:b" as a URL with the scheme "a"; "./a:b" keeps it a path. With no
    // slash at all, find gives npos and the prefix is still added.
    if (href.find(':') < href.find('/')) href = "./" + href;
    body += "<a href=\"" + html::Escape(href) + "\">" + html::Escape(shown) + "</a>\n";
  }
  body += "</pre>\n";
  w.Header().Set("Content-Type", "text/html; charset=utf-8");
  w.Write(body);
}

// The last name in path, without final slashes: "/de/css/" gives "css" and "/" stays "/". The
// result is a view into path.
std::string_view BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

void ServeFile(ResponseWriter& w, const Request& r, const FileTree& tree) {
  std::string url_path = r.URL().path;
  if (!url_path.starts_with('/')) url_path.insert(0, "/");
  // A folder asked for as "/de/css/" reaches us as "/css": the final "/" still says "list it".
  if (r.URL().dropped_final_slash && !url_path.ends_with('/')) url_path += '/';
  // Only the lookup and the type use clean; url_path keeps its final slash for the checks below.
  std::string clean =
      IsCleanRequestPath(url_path) && !url_path.ends_with('/') ? url_path : CleanPath(url_path);
  // Tree paths have no leading slash, so "/" becomes "", the root.
  const FileTree::Entry* entry = tree.Find(std::string_view(clean).substr(1));
  if (entry == nullptr) {
    ServeError(w, "404 page not found", 404);
    return;
  }
  if (entry->is_dir) {
    // From "/css" the relative target "css/" leads to "/css/", where the list's links resolve
    // inside the folder.
    if (!url_path.ends_with('/')) {
      LocalRedirect(w, r, std::string(BaseName(url_path)) + "/");
    } else {
      ServeDirList(w, *entry);
    }
    return;
  }
  // A file is no folder: from "/a.css/" the target "../a.css" leads back to "/a.css".
  if (url_path.ends_with('/')) {
    std::string_view base = BaseName(url_path);
    LocalRedirect(w, r, "../" + std::string(base == "/" ? "" : base));
    return;
  }
  ServeFileBytes(w, r, clean, *entry);
}

}  // namespace

Handler FileServer(std::shared_ptr<const FileTree> tree) {
  // The captured pointer keeps the tree alive as long as the handler. All work is done before
  // Done() is returned, so nothing here waits.
  return [tree = std::move(tree)](ResponseWriter& w, Request& r) {
    ServeFile(w, r, *tree);
    return Done();
  };
}

}  // namespace tavelin::http

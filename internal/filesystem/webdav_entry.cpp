/*
 * Turns the decoded response elements of a PROPFIND answer into the file entries the store
 * returns. A listing names its entries by their href, a lookup by the display name and the
 * caller's own path; both take the remaining fields from one shared conversion, which replaces
 * unusable lengths and dates with defaults instead of failing. The functions keep no state between
 * calls.
 */
#include "internal/filesystem/webdav_entry.h"

#include <fmt/format.h>

#include <chrono>
#include <memory>

#include "internal/filesystem/store_error.h"
#include "internal/filesystem/webdav_url.h"

namespace tavelin::filesystem {
namespace {

// path.Base of a "/"-separated path: trailing "/" ignored, "/" for slashes only, "." for "".
std::string lastElement(std::string_view path) {
  // Tested before the slashes are stripped, since afterwards "" and "///" would look the same.
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return "/";
  // For "/docs/a/" the stripped path is "/docs/a", its last slash is at 5, and the result is "a".
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

WebdavEntry::Fields fieldsOf(const DavProperties& p) {
  WebdavEntry::Fields f;
  f.is_dir = p.is_collection;
  // A folder has size 0 even if the share sent a length for it.
  f.size = f.is_dir ? 0 : ParseContentLength(p.content_length);
  std::optional<ZonedTime> modified = ParseRFC1123(p.last_modified);
  // A missing or unreadable date becomes the local epoch, so one bad date does not cost the entry.
  f.mod_time = modified ? std::move(*modified) : LocalEpoch();
  f.content_type = p.content_type;
  f.etag = p.etag;
  return f;
}

// Needs r.properties to be set; the caller checks that. With folder "/docs/", a collection whose
// href is "/dav/docs/a%20b/" gets the name "a b" and the path "/docs/a b/".
FileInfoPtr listingEntry(const std::string& folder, const DavResponse& r) {
  WebdavEntry::Fields f = fieldsOf(*r.properties);
  std::optional<std::string> href = PercentDecode(r.href);
  // The display name stands in only when the href cannot be percent-decoded.
  f.name = href ? lastElement(*href) : r.properties->display_name;
  f.path = folder + f.name + (f.is_dir ? "/" : "");
  return std::make_shared<const WebdavEntry>(std::move(f));
}

}  // namespace

std::string WebdavEntry::String() const {
  if (fields_.is_dir) return fmt::format("Dir : '{}' - '{}'", fields_.path, fields_.name);
  return fmt::format("File: '{}' SIZE: {} MODIFIED: {} ETAG: {} CTYPE: {}", fields_.path,
                     fields_.size, FormatEntryTime(fields_.mod_time), fields_.etag,
                     fields_.content_type);
}

std::int64_t ParseContentLength(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return 0;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    // Both steps are checked, so 9223372036854775807 is still accepted while 9223372036854775808
    // overflows in the addition and gives 0.
    if (__builtin_mul_overflow(value, 10, &value) ||
        __builtin_add_overflow(value, c - '0', &value)) {
      return 0;
    }
  }
  return value;
}

Result<std::vector<FileInfoPtr>> ListingFromAnswer(const std::string& folder,
                                                   const std::vector<DavResponse>& responses) {
  std::vector<FileInfoPtr> entries;
  // Without any element there is nothing to judge the folder by, so the listing is empty and no
  // error; it also keeps front() and size() - 1 below valid.
  if (responses.empty()) return entries;
  const DavResponse& self = responses.front();
  if (!self.properties || !self.properties->is_collection) {
    return NewNotAFolderError(folder);
  }
  entries.reserve(responses.size() - 1);
  // Starts at 1 to leave out the folder itself; elements without properties are dropped, so the
  // result can be shorter than the reserved size.
  for (std::size_t i = 1; i < responses.size(); ++i) {
    if (responses[i].properties) entries.push_back(listingEntry(folder, responses[i]));
  }
  return entries;
}

std::optional<FileInfoPtr> LookupFromAnswer(const std::string& path,
                                            const std::vector<DavResponse>& responses) {
  for (const DavResponse& r : responses) {
    if (!r.properties) continue;
    WebdavEntry::Fields f = fieldsOf(*r.properties);
    f.name = r.properties->display_name;
    // "/docs" becomes "/docs/" for a folder, "/docs/" stays as it is, and a file's path is never
    // changed.
    f.path = path + (f.is_dir && !path.ends_with('/') ? "/" : "");
    // Returns at the first element with properties; later ones are not looked at.
    return std::make_shared<const WebdavEntry>(std::move(f));
  }
  return std::nullopt;
}

}  // namespace tavelin::filesystem

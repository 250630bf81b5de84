/*
 * Looks up image files in a filesystem::FS by uid. GetImage and GetEntry both turn the uid into a
 * path with pathOf, which applies the path rules, and then let the content type from Stat decide
 * whether the file is an image. GetImage goes on to read the bytes, while GetEntry returns only
 * what Stat knows. Read takes a path instead of a uid and applies none of these checks; the path
 * in an Entry has already been through them.
 */
#include "internal/components/images/service.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "internal/components/images/uid.h"
#include "internal/platform/urls/paths.h"

namespace tavelin::images {
namespace {

// Looks at the first character of each segment: "blog/_drafts/a.png" is hidden, "blog/my_pic.png"
// is not. Empty segments, as in "a//b", are skipped.
bool hasHiddenSegment(std::string_view path) {
  for (std::size_t start = 0; start < path.size();) {
    std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start && (path[start] == '_' || path[start] == '.')) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

const Error ErrNotAnImage = errors::New("not an image");
const Error ErrHidden = errors::New("hidden file");

Service New(filesystem::FS& fs, HiddenFiles hidden) { return Service(fs, hidden); }

Result<std::string> Service::pathOf(std::string_view uid) const {
  Result<std::string> path = PathFromUID(uid);
  if (!path.ok()) return errors::Wrap("could not get path", path.error());
  // Tested on the decoded path and before the hidden rule: ".." also begins with a dot, but must
  // be refused even where hidden files are allowed.
  if (urls::HasDotDotSegment(path.value())) {
    return errors::Wrap("could not get path", errors::New("path has a \"..\" segment"));
  }
  if (hidden_ == HiddenFiles::kRefused && hasHiddenSegment(path.value())) return ErrHidden;
  return path;
}

// uid is taken by value, so the coroutine owns it while suspended.
boost::asio::awaitable<Result<Image>> Service::GetImage(context::Context ctx,
                                                        std::string uid) const {
  Result<std::string> path = pathOf(uid);
  if (!path.ok()) co_return path.error();
  Result<std::string> mime_type = co_await getMime(path.value());
  if (!mime_type.ok()) co_return mime_type.error();
  // The type is judged before the read, so a file that is no image costs only a Stat. An empty
  // type from getMime ends here too.
  if (!mime_type->starts_with("image")) co_return ErrNotAnImage;
  Result<std::shared_ptr<const std::string>> bytes =
      co_await fs_->ReadShared(std::move(path).value());
  // The cause is dropped for a fixed message, whereas Read keeps it.
  if (!bytes.ok()) co_return errors::New("image file could not be fetched");
  co_return Image{std::move(bytes).value(), std::move(mime_type).value()};
}

boost::asio::awaitable<Result<Entry>> Service::GetEntry(std::string uid) const {
  Result<std::string> path = pathOf(uid);
  if (!path.ok()) co_return path.error();
  Result<filesystem::FileInfoPtr> entry = co_await fs_->Stat(path.value());
  if (!entry.ok()) co_return errors::Wrap("image file info could not be fetched", entry.error());
  // An entry may be null even on success, and so may its full info; both end as ErrNotAnImage. In
  // GetImage a null entry is a failed fetch instead.
  const auto* info = entry.value() ? entry.value()->Full() : nullptr;
  if (info == nullptr || !info->ContentType().starts_with("image")) co_return ErrNotAnImage;
  co_return Entry{.path = std::move(path).value(),
                  .mime_type = info->ContentType(),
                  .size = info->Size(),
                  .modified = info->ModTime()};
}

boost::asio::awaitable<Result<std::shared_ptr<const std::string>>> Service::Read(
    std::string path) const {
  Result<std::shared_ptr<const std::string>> bytes = co_await fs_->ReadShared(std::move(path));
  if (!bytes.ok()) co_return errors::Wrap("image file could not be fetched", bytes.error());
  co_return bytes;
}

boost::asio::awaitable<Result<std::string>> Service::getMime(std::string path) const {
  Result<filesystem::FileInfoPtr> entry = co_await fs_->Stat(std::move(path));
  // A store that answers without an entry gives nothing to judge the file by.
  if (!entry.ok() || entry.value() == nullptr) {
    co_return errors::New("image file info could not be fetched");
  }
  const auto* info = entry.value()->Full();
  // Without full info the type is empty, which fails the caller's test for an image.
  co_return info ? info->ContentType() : std::string();
}

}  // namespace tavelin::images

#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "internal/filesystem/fs.h"
#include "internal/filesystem/time.h"
#include "internal/platform/context/context.h"
#include "internal/platform/errors/errors.h"

namespace tavelin::images {

// The bytes of one image file and the content type the share reports for it.
struct Image {
  // Possibly shared with other requests for the same file at the same time.
  std::shared_ptr<const std::string> bytes;
  std::string mime_type;
};

// What the share's entry says of an image file, without its bytes.
struct Entry {
  std::string path;
  std::string mime_type;
  std::int64_t size = 0;
  filesystem::Time modified;
};

// A file whose content type does not begin with "image".
extern const Error ErrNotAnImage;
// A path with a hidden segment, from a service that refuses them.
extern const Error ErrHidden;

// Whether files under hidden names (a path segment that begins with "_" or ".", as drafts and
// dot folders do) are delivered. Their identifiers are as easy to make as any other's.
enum class HiddenFiles { kServed, kRefused };

// Delivers the image files of the share under their identifiers.
class Service {
 public:
  // The file uid stands for, when its content type begins with "image". A path with a ".."
  // segment, or a hidden one when those are refused, is refused before the store is asked. ctx
  // is not used.
  boost::asio::awaitable<Result<Image>> GetImage(context::Context ctx, std::string uid) const;
  // The entry of the file uid stands for, refused as GetImage refuses it.
  boost::asio::awaitable<Result<Entry>> GetEntry(std::string uid) const;
  // The bytes of the file at path, an entry's.
  boost::asio::awaitable<Result<std::shared_ptr<const std::string>>> Read(std::string path) const;

 private:
  friend Service New(filesystem::FS& fs, HiddenFiles hidden);
  Service(filesystem::FS& fs, HiddenFiles hidden) : fs_(&fs), hidden_(hidden) {}

  // The path uid stands for, unless it is refused.
  Result<std::string> pathOf(std::string_view uid) const;
  // The content type as the store reports it, "" when the entry has none.
  boost::asio::awaitable<Result<std::string>> getMime(std::string path) const;

  filesystem::FS* fs_;
  HiddenFiles hidden_;
};

// The image service over fs, read through ReadShared. fs must outlive the service.
Service New(filesystem::FS& fs, HiddenFiles hidden = HiddenFiles::kServed);

}  // namespace tavelin::images

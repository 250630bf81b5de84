#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "internal/filesystem/fs.h"
#include "internal/platform/context/context.h"
#include "internal/platform/errors/errors.h"

namespace tavelin::images {

// The bytes of one image file and the content type the share reports for it.
struct Image {
  // Possibly shared with other requests for the same file at the same time.
  std::shared_ptr<const std::string> bytes;
  std::string mime_type;
};

// A file whose content type does not begin with "image".
extern const Error ErrNotAnImage;

// Delivers the image files of the share under their identifiers.
class Service {
 public:
  // The file uid stands for, when its content type begins with "image". A path with a ".."
  // segment is refused before the store is asked. ctx is not used.
  boost::asio::awaitable<Result<Image>> GetImage(context::Context ctx, std::string uid) const;

 private:
  friend Service New(filesystem::FS& fs);
  explicit Service(filesystem::FS& fs) : fs_(&fs) {}

  // The content type as the store reports it, "" when the entry has none.
  boost::asio::awaitable<Result<std::string>> getMime(std::string path) const;

  filesystem::FS* fs_;
};

// The image service over fs, read through ReadShared. fs must outlive the service.
Service New(filesystem::FS& fs);

}  // namespace tavelin::images

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/filesystem/file_info.h"
#include "internal/filesystem/fs.h"
#include "internal/filesystem/multistatus.h"
#include "internal/filesystem/time.h"
#include "internal/platform/errors/errors.h"

namespace tavelin::filesystem {

// Permission bits of share entries.
inline constexpr std::uint32_t kModeShareDir = kModeDir | 0775;
inline constexpr std::uint32_t kModeShareFile = 0664;

// One file or folder of the share as a PROPFIND answer described it.
class WebdavEntry final : public FileInfo {
 public:
  struct Fields {
    std::string name{};
    std::string path{};
    bool is_dir = false;
    std::int64_t size = 0;
    ZonedTime mod_time{};
    std::string content_type{};
    std::string etag{};
  };

  explicit WebdavEntry(Fields fields) : fields_(std::move(fields)) {}

  const std::string& Name() const override { return fields_.name; }
  std::int64_t Size() const override { return fields_.size; }
  std::uint32_t Mode() const override { return fields_.is_dir ? kModeShareDir : kModeShareFile; }
  Time ModTime() const override { return fields_.mod_time.time; }
  bool IsDir() const override { return fields_.is_dir; }
  const std::string& ContentType() const override { return fields_.content_type; }
  const std::string& Path() const override { return fields_.path; }
  const std::string& ETag() const { return fields_.etag; }
  const std::string& Zone() const { return fields_.mod_time.zone; }

  // For log lines: "File: '<path>' SIZE: <size> MODIFIED: <time> ETAG: <etag> CTYPE: <type>" or
  // "Dir : '<path>' - '<name>'".
  std::string String() const;

 private:
  Fields fields_;
};

// A length; 0 for anything but a decimal number from 0 to the largest signed 64-bit value.
std::int64_t ParseContentLength(std::string_view text);

// The entries of a Depth 1 answer for folder, a normalised path ("/" at both ends). The first
// response element stands for the folder itself; when it is no folder, the listing fails with a
// StoreError "ReadDir" carrying status 405.
Result<std::vector<FileInfoPtr>> ListingFromAnswer(const std::string& folder,
                                                   const std::vector<DavResponse>& responses);

// The entry of a Depth 0 answer for path, exactly as the caller named it; nothing when no
// response element holds properties.
std::optional<FileInfoPtr> LookupFromAnswer(const std::string& path,
                                            const std::vector<DavResponse>& responses);

}  // namespace tavelin::filesystem

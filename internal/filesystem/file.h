#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/filesystem/file_info.h"
#include "internal/filesystem/fs.h"
#include "internal/filesystem/time.h"
#include "internal/platform/errors/errors.h"

namespace tavelin::filesystem {

// The plain record of one entry that the cache keeps, and its JSON stored form.
class File final : public FileInfo {
 public:
  struct Fields {
    // Every member has an initializer, so designated initializers may leave any of them out.
    std::string name{};
    std::int64_t size = 0;
    std::uint32_t mode = 0;
    Time mod_time{};
    bool is_dir = false;
    std::string content_type{};
    std::string path{};

    friend bool operator==(const Fields&, const Fields&) = default;
  };

  File() = default;
  explicit File(Fields fields) : fields_(std::move(fields)) {}

  const std::string& Name() const override { return fields_.name; }
  std::int64_t Size() const override { return fields_.size; }
  std::uint32_t Mode() const override { return fields_.mode; }
  Time ModTime() const override { return fields_.mod_time; }
  bool IsDir() const override { return fields_.is_dir; }
  const std::string& ContentType() const override { return fields_.content_type; }
  const std::string& Path() const override { return fields_.path; }

  // One JSON object with the members name, size, mode, modTime, isDir, contentType and path in
  // this order, without whitespace, "<", ">" and "&" escaped. Fails when modTime has no RFC 3339
  // form.
  Result<std::string> MarshalJSON() const;
  // Replaces every field from a stored form; null counts as an empty object. Keys match without
  // regard to case, unknown keys are ignored, null members are skipped and a field no member sets
  // is left empty. When several members match one field the later one wins, where a key repeated
  // exactly stands at its first place. On any error the record is left unchanged.
  Error UnmarshalJSON(std::string_view data);

  friend bool operator==(const File& a, const File& b) { return a.fields_ == b.fields_; }

 private:
  Fields fields_;
};

// The record of any entry; ContentType and Path stay empty when info is no FileInfo.
File ParseToFile(const BasicFileInfo& info);

// The entries of a stored listing: a JSON array whose elements each read as UnmarshalJSON reads
// a record. Fails for anything else.
Result<std::vector<FileInfoPtr>> UnmarshalListing(std::string_view data);
// The stored form of a listing: a JSON array of the stored forms of its entries, without
// whitespace.
Result<std::string> MarshalListing(const std::vector<FileInfoPtr>& entries);

}  // namespace tavelin::filesystem

#pragma once

#include <cstdint>
#include <string>

#include "internal/filesystem/time.h"

namespace tavelin::filesystem {

// Set in a mode word for a folder.
inline constexpr std::uint32_t kModeDir = 1u << 31;

class FileInfo;

// What every entry of a store offers.
class BasicFileInfo {
 public:
  virtual ~BasicFileInfo() = default;

  virtual const std::string& Name() const = 0;
  // Length in bytes; 0 for a folder.
  virtual std::int64_t Size() const = 0;
  // Permission bits in the low nine bits, kModeDir for a folder.
  virtual std::uint32_t Mode() const = 0;
  virtual Time ModTime() const = 0;
  virtual bool IsDir() const = 0;
  // The entry as a FileInfo when it offers that, null otherwise.
  virtual const FileInfo* Full() const { return nullptr; }
};

// An entry that also knows its media type and its full path on the share. Consumers find out
// whether an entry offers this with Full(), which costs them no search of the type's bases.
class FileInfo : public BasicFileInfo {
 public:
  const FileInfo* Full() const final { return this; }
  // "" when the share reports none.
  virtual const std::string& ContentType() const = 0;
  // Listing entries begin with "/"; folders end with "/".
  virtual const std::string& Path() const = 0;
};

}  // namespace tavelin::filesystem

#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <vector>

#include "internal/filesystem/file_info.h"
#include "internal/platform/errors/errors.h"

namespace tavelin::filesystem {

// Entries are made by a store and never changed afterwards, so holders share them.
using FileInfoPtr = std::shared_ptr<const BasicFileInfo>;

// The content store. Paths are taken by value: a coroutine may still run when the caller's
// argument is gone.
class FS {
 public:
  virtual ~FS() = default;

  // The whole content of a file.
  virtual boost::asio::awaitable<Result<std::string>> Read(std::string path) = 0;
  // A folder's entries in the order the share lists them, the folder itself not included.
  virtual boost::asio::awaitable<Result<std::vector<FileInfoPtr>>> ReadDir(std::string path) = 0;
  // One file or folder.
  virtual boost::asio::awaitable<Result<FileInfoPtr>> Stat(std::string path) = 0;
  // The whole content of a file, possibly held by other readers at the same time; a store that
  // cannot share gives a copy of its own (Read).
  virtual boost::asio::awaitable<Result<std::shared_ptr<const std::string>>> ReadShared(
      std::string path);
};

}  // namespace tavelin::filesystem

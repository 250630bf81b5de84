#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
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
  // The first max_bytes of a file (all of it when it is shorter), for a look at its start; a
  // store that cannot read a part reads the whole (ReadShared) and cuts it.
  virtual boost::asio::awaitable<Result<std::string>> ReadStart(std::string path,
                                                                std::size_t max_bytes);
};

}  // namespace tavelin::filesystem

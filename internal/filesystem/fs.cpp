/*
 * Default reads built on a store's own Read: ReadStart awaits ReadShared, which awaits Read, and
 * an error ends either early.
 */
#include "internal/filesystem/fs.h"

namespace tavelin::filesystem {

boost::asio::awaitable<Result<std::shared_ptr<const std::string>>> FS::ReadShared(
    std::string path) {
  Result<std::string> bytes = co_await Read(std::move(path));
  if (!bytes.ok()) co_return bytes.error();
  co_return std::make_shared<const std::string>(std::move(bytes).value());
}

boost::asio::awaitable<Result<std::string>> FS::ReadStart(std::string path, std::size_t max_bytes) {
  Result<std::shared_ptr<const std::string>> bytes = co_await ReadShared(std::move(path));
  if (!bytes.ok()) co_return bytes.error();
  // Copies out of the shared string, leaving it whole; of 10 bytes, max_bytes 4 gives 4 and 20
  // gives all 10.
  co_return bytes.value()->substr(0, max_bytes);
}

}  // namespace tavelin::filesystem

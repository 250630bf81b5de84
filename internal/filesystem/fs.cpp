/*
 * Builds the default shared read on Read: each call wraps the content in a new shared string,
 * errors passed on.
 */
#include "internal/filesystem/fs.h"

namespace tavelin::filesystem {

boost::asio::awaitable<Result<std::shared_ptr<const std::string>>> FS::ReadShared(
    std::string path) {
  Result<std::string> bytes = co_await Read(std::move(path));
  if (!bytes.ok()) co_return bytes.error();
  co_return std::make_shared<const std::string>(std::move(bytes).value());
}

}  // namespace tavelin::filesystem

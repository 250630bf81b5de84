#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <vector>

#include "internal/filesystem/fs.h"
#include "internal/platform/errors/errors.h"

namespace tavelin::filesystem {

// An FS in front of another that has at most one call per operation and path in flight in the
// process: a call that finds the same one under way waits for its result instead, errors
// included, and resumes on its own executor. Nothing is kept once a call has ended. A file read
// by many at once is held once, by ReadShared; Read gives each caller a copy of its own.
class CollapsingClient final : public FS {
 public:
  // impl must outlive the client.
  explicit CollapsingClient(FS& impl);
  ~CollapsingClient() override;

  boost::asio::awaitable<Result<std::string>> Read(std::string path) override;
  boost::asio::awaitable<Result<std::shared_ptr<const std::string>>> ReadShared(
      std::string path) override;
  boost::asio::awaitable<Result<std::vector<FileInfoPtr>>> ReadDir(std::string path) override;
  boost::asio::awaitable<Result<FileInfoPtr>> Stat(std::string path) override;

 private:
  struct Flights;

  boost::asio::awaitable<Result<std::shared_ptr<std::string>>> read(std::string path);

  FS& impl_;
  std::unique_ptr<Flights> flights_;
};

}  // namespace tavelin::filesystem

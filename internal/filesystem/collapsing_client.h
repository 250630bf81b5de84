#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "internal/filesystem/fs.h"
#include "internal/platform/errors/errors.h"

namespace tavelin::filesystem {

// An FS in front of another that has at most one call per operation and path in flight, in its
// reach: a call that finds the same one under way waits for its result instead, errors included,
// and resumes on its own executor. Nothing is kept once a call has ended. A file read by many at
// once is held once, by ReadShared; Read gives each caller a copy of its own. ReadStart calls
// share when they ask for the same length of the same file, and go on to the store underneath as
// such, so that it can read the start alone.
class CollapsingClient final : public FS {
 public:
  enum class Reach {
    // Calls made on the same thread share: no lock is contended and no result crosses threads,
    // which suits a store whose calls are cheap.
    kThread,
    // All calls of the process share, to spare a store whose calls are dear.
    kProcess,
  };

  // impl must outlive the client.
  explicit CollapsingClient(FS& impl, Reach reach = Reach::kProcess);
  ~CollapsingClient() override;

  boost::asio::awaitable<Result<std::string>> Read(std::string path) override;
  boost::asio::awaitable<Result<std::shared_ptr<const std::string>>> ReadShared(
      std::string path) override;
  boost::asio::awaitable<Result<std::string>> ReadStart(std::string path,
                                                        std::size_t max_bytes) override;
  boost::asio::awaitable<Result<std::vector<FileInfoPtr>>> ReadDir(std::string path) override;
  boost::asio::awaitable<Result<FileInfoPtr>> Stat(std::string path) override;

 private:
  struct Flights;
  Flights& flights();

  FS& impl_;
  Reach reach_;
  std::unique_ptr<Flights> shared_;
};

}  // namespace tavelin::filesystem

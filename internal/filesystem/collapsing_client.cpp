#include "internal/filesystem/collapsing_client.h"

#include <string>
#include <unordered_map>
#include <utility>

#include "internal/filesystem/flights.h"

namespace tavelin::filesystem {

namespace asio = boost::asio;

struct CollapsingClient::Flights {
  flights::Table<std::shared_ptr<const std::string>> reads;
  // By length and path.
  flights::Table<std::string> starts;
  flights::Table<std::vector<FileInfoPtr>> listings;
  flights::Table<FileInfoPtr> lookups;
};

CollapsingClient::CollapsingClient(FS& impl, Reach reach)
    : impl_(impl), reach_(reach), shared_(std::make_unique<Flights>()) {}

CollapsingClient::~CollapsingClient() = default;

// A thread's tables outlive every client they served; one left by a client that is gone is empty
// and serves a later one at the same address as well.
CollapsingClient::Flights& CollapsingClient::flights() {
  if (reach_ == Reach::kProcess) return *shared_;
  thread_local std::unordered_map<const CollapsingClient*, std::unique_ptr<Flights>> own;
  // A thread's first call through this client puts in a null pointer here, and its tables are made
  // then.
  std::unique_ptr<Flights>& mine = own[this];
  if (!mine) mine = std::make_unique<Flights>();
  return *mine;
}

asio::awaitable<Result<std::string>> CollapsingClient::Read(std::string path) {
  Result<std::shared_ptr<const std::string>> bytes = co_await ReadShared(std::move(path));
  if (!bytes.ok()) co_return bytes.error();
  co_return *bytes.value();
}

// Not a coroutine: flights() runs during the call itself, so under kThread the calling thread
// picks the table.
asio::awaitable<Result<std::shared_ptr<const std::string>>> CollapsingClient::ReadShared(
    std::string path) {
  return flights().reads.Do(std::move(path), [this](std::string p) { return impl_.ReadShared(p); });
}

asio::awaitable<Result<std::string>> CollapsingClient::ReadStart(std::string path,
                                                                 std::size_t max_bytes) {
  // The length goes first: a path may hold any byte, a decimal number ends at the space.
  std::string key = std::to_string(max_bytes) + ' ' + path;
  return flights().starts.Do(std::move(key),
                             [this, path = std::move(path), max_bytes](std::string) {
                               return impl_.ReadStart(path, max_bytes);
                             });
}

asio::awaitable<Result<std::vector<FileInfoPtr>>> CollapsingClient::ReadDir(std::string path) {
  return flights().listings.Do(std::move(path), [this](std::string p) { return impl_.ReadDir(p); });
}

asio::awaitable<Result<FileInfoPtr>> CollapsingClient::Stat(std::string path) {
  return flights().lookups.Do(std::move(path), [this](std::string p) { return impl_.Stat(p); });
}

}  // namespace tavelin::filesystem

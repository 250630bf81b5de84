#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/filesystem/fs.h"
#include "internal/filesystem/valkey_client.h"
#include "internal/platform/errors/errors.h"

namespace tavelin::valkey {
class Client;
}

namespace tavelin::filesystem {

// An FS in front of another that keeps its answers in Valkey for a while: listings and file
// information as JSON under "webdav:readdir:<path>" and "webdav:stat:<path>", file bytes as they
// are under "webdav:read:<path>", the path exactly as the caller gave it. A value that is absent,
// empty or does not decode is a miss: the store underneath is asked and its answer written. Its
// errors are passed on unchanged and never stored; a failing cache only makes every call a miss.
// A value too large for the cache to give back is not stored, and the key is cleared instead.
// Misses of one key at the same time in the process share one call to the store underneath and
// one write of its answer.
class CachedClient final : public FS {
 public:
  CachedClient(FS& impl, std::shared_ptr<valkeyClient> client, std::chrono::seconds refreshTime);
  ~CachedClient() override;

  boost::asio::awaitable<Result<std::string>> Read(std::string path) override;
  boost::asio::awaitable<Result<std::shared_ptr<const std::string>>> ReadShared(
      std::string path) override;
  boost::asio::awaitable<Result<std::vector<FileInfoPtr>>> ReadDir(std::string path) override;
  boost::asio::awaitable<Result<FileInfoPtr>> Stat(std::string path) override;
  // Removes what is kept for path by all three operations.
  boost::asio::awaitable<void> Invalidate(std::string path);

  struct Counters {
    std::int64_t hits;
    std::int64_t misses;
    std::int64_t read_dir_hits;
    std::int64_t read_hits;
    std::int64_t read_dir_misses;
    std::int64_t read_misses;
  };
  Counters Count() const;

 private:
  struct Misses;

  boost::asio::awaitable<Result<std::vector<FileInfoPtr>>> fetchListing(std::string path,
                                                                        std::string key);
  boost::asio::awaitable<Result<std::shared_ptr<const std::string>>> fetchBytes(std::string path,
                                                                                std::string key);
  boost::asio::awaitable<Result<FileInfoPtr>> fetchRecord(std::string path, std::string key);
  boost::asio::awaitable<void> store(std::string key, std::string value);
  void countHit(const std::string& key, std::atomic<std::int64_t>* own);
  void countMiss(const std::string& key, std::atomic<std::int64_t>* own);

  FS& impl_;
  std::shared_ptr<valkeyClient> client_;
  std::chrono::seconds refreshTime_;
  std::unique_ptr<Misses> inFlight_;
  std::atomic<std::int64_t> hits_{0};
  std::atomic<std::int64_t> misses_{0};
  std::atomic<std::int64_t> readDirHits_{0};
  std::atomic<std::int64_t> readHits_{0};
  std::atomic<std::int64_t> readDirMisses_{0};
  std::atomic<std::int64_t> readMisses_{0};
};

// A cache in front of impl, which must outlive it; values live ttl, whole seconds of it.
std::unique_ptr<CachedClient> NewCachedClient(FS& impl, std::shared_ptr<valkeyClient> client,
                                              std::chrono::duration<double> ttl);
std::unique_ptr<CachedClient> NewCachedClient(FS& impl, std::shared_ptr<valkey::Client> client,
                                              std::chrono::duration<double> ttl);

}  // namespace tavelin::filesystem

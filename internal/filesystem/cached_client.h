#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/filesystem/fs.h"
#include "internal/filesystem/mirror_state.h"
#include "internal/filesystem/valkey_client.h"
#include "internal/platform/errors/errors.h"

namespace tavelin::valkey {
class Client;
}

namespace tavelin::filesystem {

// An FS in front of another that keeps its answers in Valkey for a while: listings and file
// information as JSON under "webdav:readdir:<path>" and "webdav:stat:<path>", file bytes as they
// are under "webdav:read:<path>", the path exactly as the caller gave it, every key after the
// client's key prefix (none by default). A value that is absent, empty or does not decode is a
// miss: the store underneath is asked and its answer written. Its errors are passed on unchanged
// and never stored; a failing cache only makes every call a miss. A value too large for the
// cache to give back is not stored, and the key is cleared instead. Misses of one key at the same
// time in the process share one call to the store underneath and one write of its answer.
class CachedClient final : public FS {
 public:
  CachedClient(FS& impl, std::shared_ptr<ValkeyClient> client, std::chrono::seconds refresh_time,
               std::string key_prefix = "");
  ~CachedClient() override;

  boost::asio::awaitable<Result<std::string>> Read(std::string path) override;
  boost::asio::awaitable<Result<std::shared_ptr<const std::string>>> ReadShared(
      std::string path) override;
  // The start of the file's bytes as they are kept (whole, as Read keeps them), taken from Valkey
  // without the rest; a miss reads and keeps the whole file as ReadShared does.
  boost::asio::awaitable<Result<std::string>> ReadStart(std::string path,
                                                        std::size_t max_bytes) override;
  boost::asio::awaitable<Result<std::vector<FileInfoPtr>>> ReadDir(std::string path) override;
  boost::asio::awaitable<Result<FileInfoPtr>> Stat(std::string path) override;
  // Removes what is kept for path by all three operations.
  boost::asio::awaitable<void> Invalidate(std::string path);

  // From now on the top listing, the page folders' listings and the files in them (the paths
  // "/", "name" and "/name/file") are kept for kept_for, as a watcher of the share keeps them
  // true and renews them; every other value still lives the refresh time. While state says the
  // share is not confirmed, a hit of a mirrored value is answered and the value read again in the
  // background, once an interval per key. Before serving starts; state must outlive the client.
  void Mirror(const MirrorState* state, std::chrono::seconds kept_for);
  // The listing kept for path, when there is one that decodes.
  boost::asio::awaitable<std::optional<std::vector<FileInfoPtr>>> KeptListing(std::string path);
  // Reads path's listing from the store underneath and keeps it; its error, keeping nothing, is
  // the answer when that fails.
  boost::asio::awaitable<Result<std::vector<FileInfoPtr>>> ReloadListing(std::string path);
  // Reads again what is kept of the file at path (its bytes, its record) and keeps that.
  boost::asio::awaitable<Error> ReloadFile(std::string path);
  // Gives what is kept for each path its mirrored lifetime again.
  boost::asio::awaitable<void> Renew(std::vector<std::string> paths);

  struct Counters {
    std::int64_t hits;
    std::int64_t misses;
    std::int64_t read_dir_hits;
    std::int64_t read_hits;
    std::int64_t read_dir_misses;
    std::int64_t read_misses;
    // Hits of mirrored values while the share was failing.
    std::int64_t stale_hits;
  };
  Counters Count() const;

 private:
  struct Misses;
  struct Refreshes;

  // One operation read through the cache as way describes it (a Way, in the .cpp): the value kept
  // under its key, or else one fetch from the store underneath per key at a time, then kept.
  template <typename Way>
  boost::asio::awaitable<Result<typename Way::Value>> readThrough(Way way);
  template <typename Way>
  boost::asio::awaitable<Result<typename Way::Fetched>> fetchAndKeep(const Way& way,
                                                                     std::string key);
  boost::asio::awaitable<void> store(std::string key, std::string value, std::string_view path);
  template <typename Way>
  void onMirroredHit(const Way& way, const std::string& key,
                     const boost::asio::any_io_executor& executor);
  std::chrono::seconds lifetimeOf(std::string_view path) const;
  void countHit(const std::string& key, std::atomic<std::int64_t>* own);
  void countMiss(const std::string& key, std::atomic<std::int64_t>* own);
  std::string keyOf(std::string_view kind, std::string_view path) const;

  FS& impl_;
  std::shared_ptr<ValkeyClient> client_;
  std::chrono::seconds refresh_time_;
  std::string key_prefix_;
  std::unique_ptr<Misses> in_flight_;
  std::atomic<std::int64_t> hits_{0};
  std::atomic<std::int64_t> misses_{0};
  std::atomic<std::int64_t> read_dir_hits_{0};
  std::atomic<std::int64_t> read_hits_{0};
  std::atomic<std::int64_t> read_dir_misses_{0};
  std::atomic<std::int64_t> read_misses_{0};
  std::atomic<std::int64_t> stale_hits_{0};
  const MirrorState* mirror_ = nullptr;
  std::chrono::seconds mirrored_for_{0};
  std::unique_ptr<Refreshes> refreshes_;
};

// A cache in front of impl, which must outlive it; values live ttl, whole seconds of it, under
// keys that begin with key_prefix.
std::unique_ptr<CachedClient> NewCachedClient(FS& impl, std::shared_ptr<ValkeyClient> client,
                                              std::chrono::duration<double> ttl,
                                              std::string key_prefix = "");
std::unique_ptr<CachedClient> NewCachedClient(FS& impl, std::shared_ptr<valkey::Client> client,
                                              std::chrono::duration<double> ttl,
                                              std::string key_prefix = "");

// A key prefix that names a share, "tavelin:<16 hex digits>:", so that sites on different shares
// keep apart in one Valkey: a hash of the base URL's scheme, host and port (letter case and a
// default port do not count), its path and the user name. It is the same on every run and
// machine; credentials written into the URL do not count, and the password is never part of it.
std::string ShareKeyPrefix(std::string_view base_url, std::string_view user);

}  // namespace tavelin::filesystem

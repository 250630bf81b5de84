#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "internal/filesystem/cached_client.h"
#include "internal/filesystem/fs.h"
#include "internal/filesystem/mirror_state.h"
#include "internal/platform/errors/errors.h"
#include "internal/platform/valkey/client.h"

// The cache kept true to the share by looking at the share, not by letting values expire.
namespace tavelin::mirror {

// A page a refresh names that the top of the share does not hold.
extern const Error ErrNoSuchPage;

struct Options {
  std::chrono::nanoseconds interval;
  // How long kept values live after the share last confirmed them.
  std::chrono::seconds stale_limit;
  // Before the watcher's own keys in Valkey: its lease, the content's version, its last look.
  std::string key_prefix;
  // Content files up to this size are read at the first look; a page reads no larger one.
  std::size_t content_limit;
};

// Every interval, one instance of the site (the holder of a lease in Valkey, which another takes
// over when it stops renewing it) lists the top of the share and every folder in it, spread over
// the interval, and compares each listing with the one kept: a listing is kept anew, a changed or
// new file read again where something of it is kept (a content file always), what went away
// forgotten. A failed listing changes nothing kept. Every instance learns the content's version
// and the time of the last whole look from Valkey each second, into the state.
class Watcher {
 public:
  // share is the store underneath the cache. Everything given must outlive the watcher.
  Watcher(filesystem::FS& share, filesystem::CachedClient& cache,
          std::shared_ptr<valkey::Client> valkey, filesystem::MirrorState& state, Options options);
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Reads the state from Valkey once, then watches on a thread of its own until Stop.
  void Start();
  void Stop();

  // Looks at the whole share, or at the top and the folder page only, now, whoever holds the
  // lease; done once what changed is kept and the version told. Fails when the share does, and
  // with ErrNoSuchPage for a page that is no folder of the top.
  boost::asio::awaitable<Error> RefreshNow(std::optional<std::string> page);

  struct Counts {
    std::uint64_t rounds = 0;
    std::uint64_t changes = 0;
    std::uint64_t failures = 0;
  };
  Counts Count() const;

 private:
  struct Round;

  boost::asio::awaitable<void> watch();
  boost::asio::awaitable<void> followState();
  boost::asio::awaitable<void> readState();
  boost::asio::awaitable<bool> holdLease();
  // One look at the folders (every one when page is empty), pausing spread between them; forced,
  // every kept file is read again.
  boost::asio::awaitable<Error> lookAt(std::optional<std::string> page,
                                       std::chrono::nanoseconds spread, bool forced);
  boost::asio::awaitable<bool> lookAtFolder(Round& round, const std::string& name);
  boost::asio::awaitable<void> forgetFolder(const std::string& name);
  boost::asio::awaitable<void> publish(Round& round);
  boost::asio::awaitable<void> finish(const Round& round);
  boost::asio::awaitable<void> pause(std::chrono::nanoseconds time);
  std::string keyOf(std::string_view name) const;
  bool isContentFile(const filesystem::BasicFileInfo& entry) const;

  filesystem::FS& share_;
  filesystem::CachedClient& cache_;
  std::shared_ptr<valkey::Client> valkey_;
  filesystem::MirrorState& state_;
  Options options_;
  std::string instance_;
  boost::asio::io_context io_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  bool failing_ = false;
  std::uint64_t rounds_since_renewal_ = 0;
  std::atomic<std::uint64_t> rounds_{0};
  std::atomic<std::uint64_t> changes_{0};
  std::atomic<std::uint64_t> failures_{0};
};

}  // namespace tavelin::mirror

/*
 * Answers directory listings, file bytes and single-entry lookups from Valkey first and from the
 * wrapped store second. ReadDir, ReadShared and Stat take the same route: build a key, ask the
 * cache, then either count a hit and return, or count a miss and run the matching fetch function
 * through the in-flight table for that kind of result. The fetch function reads the wrapped store,
 * writes the value back with the refresh time and returns it. A cache error or an empty value
 * counts as a miss, so a failing cache does not by itself fail a read.
 */
#include "internal/filesystem/cached_client.h"

#include <optional>
#include <string_view>
#include <utility>

#include "internal/filesystem/file.h"
#include "internal/filesystem/flights.h"
#include "internal/filesystem/store_error.h"
#include "internal/platform/log/log.h"
#include "internal/platform/memo/memo.h"
#include "internal/platform/valkey/client.h"

namespace tavelin::filesystem {
namespace {

// The three prefixes keep a path's listing, bytes and record apart, so one path can have all three
// cached at once. Invalidate has to name the same three keys.
std::string readDirKey(std::string_view path) { return "webdav:readdir:" + std::string(path); }
std::string readKey(std::string_view path) { return "webdav:read:" + std::string(path); }
std::string statKey(std::string_view path) { return "webdav:stat:" + std::string(path); }

// Decoding is a pure function of the stored bytes, so what one thread decoded is kept by those
// bytes: every key is still read from Valkey each time, and a changed value is decoded anew.
constexpr std::size_t kMemoEntries = 4096;
constexpr std::size_t kMemoKeyBytes = 64 * 1024;
constexpr std::size_t kMemoTotalBytes = 1024 * 1024;

// Gives nullopt when the bytes do not decode, which ReadDir treats as a miss and fetches again. A
// listing that decodes to no entries is still a value and counts as a hit.
std::optional<std::vector<FileInfoPtr>> decodeListing(std::string_view stored) {
  // One memo per thread needs no lock. This function has no suspension point, so the thread cannot
  // change while the memo is in use.
  thread_local memo::Memo<std::optional<std::vector<FileInfoPtr>>> decoded(
      kMemoEntries, kMemoKeyBytes, kMemoTotalBytes);
  return decoded.Get(
      stored,
      [](std::string_view text) -> std::optional<std::vector<FileInfoPtr>> {
        Result<std::vector<FileInfoPtr>> entries = UnmarshalListing(text);
        if (!entries.ok()) return std::nullopt;
        return std::move(entries).value();
      },
      [](const auto& entries) { return entries.has_value(); });
}

// Works like decodeListing, with a null pointer standing for bytes that do not decode.
FileInfoPtr decodeRecord(std::string_view stored) {
  thread_local memo::Memo<FileInfoPtr> decoded(kMemoEntries, kMemoKeyBytes, kMemoTotalBytes);
  return decoded.Get(
      stored,
      [](std::string_view text) -> FileInfoPtr {
        File file;
        if (file.UnmarshalJSON(text)) return nullptr;
        return std::make_shared<const File>(std::move(file));
      },
      [](const FileInfoPtr& entry) { return entry != nullptr; });
}

class ValkeyAdapter final : public valkeyClient {
 public:
  explicit ValkeyAdapter(std::shared_ptr<valkey::Client> client) : client_(std::move(client)) {}

  boost::asio::awaitable<Result<std::string>> Get(std::string key) override {
    return client_->Get(std::move(key));
  }
  boost::asio::awaitable<Error> Set(std::string key, std::string value,
                                    std::chrono::seconds ttl) override {
    return client_->Set(std::move(key), std::move(value), ttl);
  }
  boost::asio::awaitable<Error> Del(std::vector<std::string> keys) override {
    // The number of removed keys is dropped; callers learn only whether the command failed.
    Result<long long> removed = co_await client_->Del(std::move(keys));
    co_return removed.error();
  }

 private:
  std::shared_ptr<valkey::Client> client_;
};

}  // namespace

// One table per kind of result, because each kind has its own value type.
struct CachedClient::Misses {
  flights::Table<std::vector<FileInfoPtr>> listings;
  flights::Table<std::shared_ptr<const std::string>> reads;
  flights::Table<FileInfoPtr> lookups;
};

CachedClient::CachedClient(FS& impl, std::shared_ptr<valkeyClient> client,
                           std::chrono::seconds refreshTime)
    : impl_(impl),
      client_(std::move(client)),
      refreshTime_(refreshTime),
      inFlight_(std::make_unique<Misses>()) {}

// Defined here, after Misses is complete, because destroying the unique_ptr that holds it needs
// the full type.
CachedClient::~CachedClient() = default;

// Raises the overall counter and, when own is given, the one for the operation. Stat passes null,
// so the overall count can exceed the sum of the ReadDir and Read counts. Relaxed order is enough
// because no other data is published through these counters.
void CachedClient::countHit(const std::string& key, std::atomic<std::int64_t>* own) {
  if (own != nullptr) own->fetch_add(1, std::memory_order_relaxed);
  hits_.fetch_add(1, std::memory_order_relaxed);
  log::Debug("cache hit", {{"key", key}});
}

void CachedClient::countMiss(const std::string& key, std::atomic<std::int64_t>* own) {
  if (own != nullptr) own->fetch_add(1, std::memory_order_relaxed);
  misses_.fetch_add(1, std::memory_order_relaxed);
  log::Debug("cache miss", {{"key", key}});
}

boost::asio::awaitable<Result<std::vector<FileInfoPtr>>> CachedClient::ReadDir(std::string path) {
  std::string key = readDirKey(path);
  Result<std::string> cached = co_await client_->Get(key);
  if (cached.ok() && !cached->empty()) {
    if (auto entries = decodeListing(cached.value())) {
      countHit(key, &readDirHits_);
      co_return std::move(*entries);
    }
  }
  countMiss(key, &readDirMisses_);
  co_return co_await inFlight_->listings.Do(
      std::move(key), [&](std::string k) { return fetchListing(path, std::move(k)); });
}

boost::asio::awaitable<Result<std::vector<FileInfoPtr>>> CachedClient::fetchListing(
    std::string path, std::string key) {
  Result<std::vector<FileInfoPtr>> entries = co_await impl_.ReadDir(std::move(path));
  if (!entries.ok()) co_return entries;
  // A listing that cannot be serialised is still returned, just not cached. An error from the
  // wrapped store left earlier and is not cached either.
  Result<std::string> stored = MarshalListing(entries.value());
  if (stored.ok()) {
    co_await store(std::move(key), std::move(stored).value());
  }
  co_return entries;
}

boost::asio::awaitable<Result<std::string>> CachedClient::Read(std::string path) {
  Result<std::shared_ptr<const std::string>> bytes = co_await ReadShared(std::move(path));
  if (!bytes.ok()) co_return bytes.error();
  // Copies the bytes, since the shared string may have other holders; ReadShared avoids that copy.
  co_return *bytes.value();
}

boost::asio::awaitable<Result<std::shared_ptr<const std::string>>> CachedClient::ReadShared(
    std::string path) {
  std::string key = readKey(path);
  Result<std::string> cached = co_await client_->Get(key);
  // File bytes need no decoding, so emptiness is the only check. An empty file therefore counts as
  // a miss and is read from the wrapped store.
  if (cached.ok() && !cached->empty()) {
    countHit(key, &readHits_);
    co_return std::make_shared<const std::string>(std::move(cached).value());
  }
  countMiss(key, &readMisses_);
  co_return co_await inFlight_->reads.Do(
      std::move(key), [&](std::string k) { return fetchBytes(path, std::move(k)); });
}

boost::asio::awaitable<Result<std::shared_ptr<const std::string>>> CachedClient::fetchBytes(
    std::string path, std::string key) {
  Result<std::shared_ptr<const std::string>> bytes = co_await impl_.ReadShared(std::move(path));
  if (!bytes.ok()) co_return bytes;
  co_await store(std::move(key), *bytes.value());
  co_return bytes;
}

boost::asio::awaitable<Result<FileInfoPtr>> CachedClient::Stat(std::string path) {
  std::string key = statKey(path);
  Result<std::string> cached = co_await client_->Get(key);
  if (cached.ok() && !cached->empty()) {
    if (FileInfoPtr entry = decodeRecord(cached.value())) {
      countHit(key, nullptr);
      co_return entry;
    }
  }
  countMiss(key, nullptr);
  co_return co_await inFlight_->lookups.Do(
      std::move(key), [&](std::string k) { return fetchRecord(path, std::move(k)); });
}

boost::asio::awaitable<Result<FileInfoPtr>> CachedClient::fetchRecord(std::string path,
                                                                      std::string key) {
  Result<FileInfoPtr> entry = co_await impl_.Stat(path);
  if (!entry.ok()) co_return entry;
  // The store found neither an entry nor an error; the caller still gets one of them.
  if (entry.value() == nullptr) co_return NewStoreError("Stat", path, errors::New("no entry"));
  // The entry is turned into a File and that File is returned, so a miss yields the same type that
  // decodeRecord builds on a hit. Unlike in fetchListing, a failure to serialise is returned as
  // the error.
  File file = ParseToFile(*entry.value());
  Result<std::string> stored = file.MarshalJSON();
  if (!stored.ok()) co_return stored.error();
  co_await store(std::move(key), std::move(stored).value());
  co_return std::make_shared<const File>(std::move(file));
}

// A value the cache could not give back is not stored, and what the key held before goes: it may
// be one too large to read, or an older value of the same path.
boost::asio::awaitable<void> CachedClient::store(std::string key, std::string value) {
  // The key is copied here because the deletion below may still need it.
  Error err = co_await client_->Set(key, std::move(value), refreshTime_);
  // Success and other failures stop here. The outcome of the write is not reported, so the fetched
  // value reaches the caller either way.
  if (!errors::Is(err, valkey::ErrTooLarge)) co_return;
  std::vector<std::string> keys{std::move(key)};
  co_await client_->Del(std::move(keys));
}

// Drops what is cached for exactly this path. The parent folder's listing sits under the parent's
// own key and needs its own call.
boost::asio::awaitable<void> CachedClient::Invalidate(std::string path) {
  std::vector<std::string> keys{readDirKey(path), readKey(path), statKey(path)};
  co_await client_->Del(std::move(keys));
}

CachedClient::Counters CachedClient::Count() const {
  // Each counter is loaded separately, so while reads are running the numbers may not add up
  // exactly. Their order must match the members of Counters.
  return {hits_.load(),     misses_.load(),        readDirHits_.load(),
          readHits_.load(), readDirMisses_.load(), readMisses_.load()};
}

std::unique_ptr<CachedClient> NewCachedClient(FS& impl, std::shared_ptr<valkeyClient> client,
                                              std::chrono::duration<double> ttl) {
  return std::make_unique<CachedClient>(impl, std::move(client),
                                        std::chrono::duration_cast<std::chrono::seconds>(ttl));
}

std::unique_ptr<CachedClient> NewCachedClient(FS& impl, std::shared_ptr<valkey::Client> client,
                                              std::chrono::duration<double> ttl) {
  // Wraps the client in the adapter, which picks the overload above, so both ways of construction
  // share the same conversion of ttl.
  return NewCachedClient(impl, std::make_shared<ValkeyAdapter>(std::move(client)), ttl);
}

}  // namespace tavelin::filesystem

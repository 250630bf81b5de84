#include "internal/filesystem/cached_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "internal/filesystem/file.h"
#include "internal/filesystem/flights.h"
#include "internal/filesystem/store_error.h"
#include "internal/filesystem/webdav_url.h"
#include "internal/platform/log/log.h"
#include "internal/platform/memo/memo.h"
#include "internal/platform/strings/strings.h"
#include "internal/platform/valkey/client.h"

namespace tavelin::filesystem {
namespace {

constexpr std::string_view kReadDir = "webdav:readdir:";
constexpr std::string_view kRead = "webdav:read:";
constexpr std::string_view kStat = "webdav:stat:";

// Decoding is a pure function of the stored bytes, so what one thread decoded is kept by those
// bytes: every key is still read from Valkey each time, and a changed value is decoded anew.
constexpr std::size_t kMemoEntries = 4096;
constexpr std::size_t kMemoKeyBytes = 64 * 1024;
constexpr std::size_t kMemoTotalBytes = 1024 * 1024;

std::optional<std::vector<FileInfoPtr>> decodeListing(std::string_view stored) {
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
  boost::asio::awaitable<Result<std::string>> GetRange(std::string key, std::int64_t start,
                                                       std::int64_t end) override {
    return client_->GetRange(std::move(key), start, end);
  }
  boost::asio::awaitable<Error> Set(std::string key, std::string value,
                                    std::chrono::seconds ttl) override {
    return client_->Set(std::move(key), std::move(value), ttl);
  }
  boost::asio::awaitable<Error> Del(std::vector<std::string> keys) override {
    Result<long long> removed = co_await client_->Del(std::move(keys));
    co_return removed.error();
  }

 private:
  std::shared_ptr<valkey::Client> client_;
};

// A default port is written out, so that both spellings of an origin name one share.
std::string_view defaultPort(std::string_view scheme) {
  if (scheme == "http") return "80";
  if (scheme == "https") return "443";
  return "";
}

// The share a base URL and a user name stand for, in one spelling: scheme and host in lower case,
// the port always written, the path as it reads; the user after a byte no setting can hold.
std::string shareIdentity(std::string_view baseURL, std::string_view user) {
  std::string url = CleanBaseURL(baseURL);
  std::size_t schemeEnd = url.find("://");
  std::string identity;
  if (schemeEnd == std::string::npos) {
    identity = url;
  } else {
    std::size_t hostStart = schemeEnd + 3;
    std::size_t pathStart = std::min(url.find_first_of("/?#", hostStart), url.size());
    std::string_view authority = std::string_view(url).substr(hostStart, pathStart - hostStart);
    std::string_view host = authority;
    std::string_view port;
    std::size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
    }
    std::string scheme = url.substr(0, schemeEnd);
    for (char& c : scheme) c = strings::ToLower(c);
    if (port.empty()) port = defaultPort(scheme);
    identity = scheme + "://";
    for (char c : host) identity += strings::ToLower(c);
    identity += ':';
    identity += port;
    identity += std::string_view(url).substr(pathStart);
  }
  identity += '\0';
  identity += user;
  return identity;
}

// 64-bit FNV-1a: the same on every machine and run, unlike std::hash.
std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace

std::string ShareKeyPrefix(std::string_view baseURL, std::string_view user) {
  return fmt::format("tavelin:{:016x}:", fnv1a(shareIdentity(baseURL, user)));
}

struct CachedClient::Misses {
  flights::Table<std::vector<FileInfoPtr>> listings;
  flights::Table<std::shared_ptr<const std::string>> reads;
  flights::Table<FileInfoPtr> lookups;
};

CachedClient::CachedClient(FS& impl, std::shared_ptr<valkeyClient> client,
                           std::chrono::seconds refreshTime, std::string keyPrefix)
    : impl_(impl),
      client_(std::move(client)),
      refreshTime_(refreshTime),
      keyPrefix_(std::move(keyPrefix)),
      inFlight_(std::make_unique<Misses>()) {}

CachedClient::~CachedClient() = default;

std::string CachedClient::keyOf(std::string_view kind, std::string_view path) const {
  std::string key;
  key.reserve(keyPrefix_.size() + kind.size() + path.size());
  key += keyPrefix_;
  key += kind;
  key += path;
  return key;
}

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
  std::string key = keyOf(kReadDir, path);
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
  Result<std::string> stored = MarshalListing(entries.value());
  if (stored.ok()) {
    co_await store(std::move(key), std::move(stored).value());
  }
  co_return entries;
}

boost::asio::awaitable<Result<std::string>> CachedClient::Read(std::string path) {
  Result<std::shared_ptr<const std::string>> bytes = co_await ReadShared(std::move(path));
  if (!bytes.ok()) co_return bytes.error();
  co_return *bytes.value();
}

boost::asio::awaitable<Result<std::shared_ptr<const std::string>>> CachedClient::ReadShared(
    std::string path) {
  std::string key = keyOf(kRead, path);
  Result<std::string> cached = co_await client_->Get(key);
  if (cached.ok() && !cached->empty()) {
    countHit(key, &readHits_);
    co_return std::make_shared<const std::string>(std::move(cached).value());
  }
  countMiss(key, &readMisses_);
  co_return co_await inFlight_->reads.Do(
      std::move(key), [&](std::string k) { return fetchBytes(path, std::move(k)); });
}

// The same key as ReadShared's, so that a start comes from what any reader of the file kept, and
// a miss shares the read of the whole with theirs.
boost::asio::awaitable<Result<std::string>> CachedClient::ReadStart(std::string path,
                                                                    std::size_t max_bytes) {
  std::string key = keyOf(kRead, path);
  // GETRANGE's end is included, and an end of -1 would mean the whole value: at least one byte
  // is asked for, so that an empty answer always means nothing kept.
  constexpr std::size_t kLastOffset = std::numeric_limits<std::int64_t>::max();
  auto last =
      static_cast<std::int64_t>(std::min(std::max<std::size_t>(max_bytes, 1) - 1, kLastOffset));
  Result<std::string> cached = co_await client_->GetRange(key, 0, last);
  if (cached.ok() && !cached->empty()) {
    countHit(key, &readHits_);
    std::string start = std::move(cached).value();
    if (start.size() > max_bytes) start.resize(max_bytes);
    co_return start;
  }
  countMiss(key, &readMisses_);
  Result<std::shared_ptr<const std::string>> bytes = co_await inFlight_->reads.Do(
      std::move(key), [&](std::string k) { return fetchBytes(path, std::move(k)); });
  if (!bytes.ok()) co_return bytes.error();
  co_return bytes.value()->substr(0, max_bytes);
}

boost::asio::awaitable<Result<std::shared_ptr<const std::string>>> CachedClient::fetchBytes(
    std::string path, std::string key) {
  Result<std::shared_ptr<const std::string>> bytes = co_await impl_.ReadShared(std::move(path));
  if (!bytes.ok()) co_return bytes;
  co_await store(std::move(key), *bytes.value());
  co_return bytes;
}

boost::asio::awaitable<Result<FileInfoPtr>> CachedClient::Stat(std::string path) {
  std::string key = keyOf(kStat, path);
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
  File file = ParseToFile(*entry.value());
  Result<std::string> stored = file.MarshalJSON();
  if (!stored.ok()) co_return stored.error();
  co_await store(std::move(key), std::move(stored).value());
  co_return std::make_shared<const File>(std::move(file));
}

// A value the cache could not give back is not stored, and what the key held before goes: it may
// be one too large to read, or an older value of the same path.
boost::asio::awaitable<void> CachedClient::store(std::string key, std::string value) {
  Error err = co_await client_->Set(key, std::move(value), refreshTime_);
  if (!errors::Is(err, valkey::ErrTooLarge)) co_return;
  std::vector<std::string> keys{std::move(key)};
  co_await client_->Del(std::move(keys));
}

boost::asio::awaitable<void> CachedClient::Invalidate(std::string path) {
  std::vector<std::string> keys{keyOf(kReadDir, path), keyOf(kRead, path), keyOf(kStat, path)};
  co_await client_->Del(std::move(keys));
}

CachedClient::Counters CachedClient::Count() const {
  return {hits_.load(),     misses_.load(),        readDirHits_.load(),
          readHits_.load(), readDirMisses_.load(), readMisses_.load()};
}

std::unique_ptr<CachedClient> NewCachedClient(FS& impl, std::shared_ptr<valkeyClient> client,
                                              std::chrono::duration<double> ttl,
                                              std::string keyPrefix) {
  return std::make_unique<CachedClient>(impl, std::move(client),
                                        std::chrono::duration_cast<std::chrono::seconds>(ttl),
                                        std::move(keyPrefix));
}

std::unique_ptr<CachedClient> NewCachedClient(FS& impl, std::shared_ptr<valkey::Client> client,
                                              std::chrono::duration<double> ttl,
                                              std::string keyPrefix) {
  return NewCachedClient(impl, std::make_shared<ValkeyAdapter>(std::move(client)), ttl,
                         std::move(keyPrefix));
}

}  // namespace tavelin::filesystem

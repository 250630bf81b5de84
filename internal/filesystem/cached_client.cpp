#include "internal/filesystem/cached_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>
#include <unordered_map>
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

// Lambdas rather than functions: given to a Way, a function would be called through a pointer.
constexpr auto decodeListing =
    [](std::string_view stored) -> std::optional<std::vector<FileInfoPtr>> {
  // Decoding is a pure function of the stored bytes, so what one thread decoded is kept by those
  // bytes: every key is still read from Valkey each time, and a changed value is decoded anew.
  thread_local memo::Memo<std::optional<std::vector<FileInfoPtr>>> decoded(memo::Kept::kListings);
  return decoded.Get(
      stored,
      [](std::string_view text) -> std::optional<std::vector<FileInfoPtr>> {
        Result<std::vector<FileInfoPtr>> entries = UnmarshalListing(text);
        if (!entries.ok()) return std::nullopt;
        return std::move(entries).value();
      },
      [](const auto& entries) { return entries.has_value(); });
};

constexpr auto decodeRecord = [](std::string_view stored) -> std::optional<FileInfoPtr> {
  thread_local memo::Memo<FileInfoPtr> decoded(memo::Kept::kRecords);
  FileInfoPtr record = decoded.Get(
      stored,
      [](std::string_view text) -> FileInfoPtr {
        File file;
        if (file.UnmarshalJSON(text)) return nullptr;
        return std::make_shared<const File>(std::move(file));
      },
      [](const FileInfoPtr& entry) { return entry != nullptr; });
  if (record == nullptr) return std::nullopt;
  return record;
};

// What a miss keeps of what it fetched: the value to write, nothing (the answer stands all the
// same), or an error that its callers get instead of the answer.
using Keep = Result<std::optional<std::string>>;

// A listing without a stored form is still the answer; only nothing is kept.
constexpr auto keepListing = [](const std::vector<FileInfoPtr>& entries) -> Keep {
  Result<std::string> stored = MarshalListing(entries);
  if (!stored.ok()) return std::optional<std::string>();
  return std::optional(std::move(stored).value());
};

constexpr auto keepRecord = [](const std::shared_ptr<const File>& record) -> Keep {
  Result<std::string> stored = record->MarshalJSON();
  if (!stored.ok()) return stored.error();
  return std::optional(std::move(stored).value());
};

constexpr auto keepBytes = [](const std::shared_ptr<const std::string>& bytes) -> Keep {
  return std::optional(*bytes);
};

// Stat answers and keeps the record of the store's entry, not the entry.
boost::asio::awaitable<Result<std::shared_ptr<const File>>> fetchRecord(FS& impl,
                                                                        std::string path) {
  Result<FileInfoPtr> entry = co_await impl.Stat(path);
  if (!entry.ok()) co_return entry.error();
  // The store found neither an entry nor an error; the caller still gets one of them.
  if (entry.value() == nullptr) co_return NewStoreError("Stat", path, errors::New("no entry"));
  co_return std::make_shared<const File>(ParseToFile(*entry.value()));
}

// GET: a kept value is read whole.
struct WholeValue {
  boost::asio::awaitable<Result<std::string>> operator()(ValkeyClient& client,
                                                         const std::string& key) const {
    return client.Get(key);
  }
};

// What one operation reading through the cache is made of. T is what a miss fetches from the
// store underneath and shares with the misses of its key at the same time; Value, the answer, is
// decoded from a kept value or made of a T by answer.
template <typename T, typename Decode, typename Fetch, typename Encode, typename Look = WholeValue,
          typename Answer = std::identity>
struct Way {
  using Fetched = T;
  using Value = typename std::invoke_result_t<Decode, std::string>::value_type;

  // The key is the kind, then the path.
  std::string_view kind;
  std::string path;
  flights::Table<T>& flights;
  // Valkey's reply for key: (client, key) -> awaitable Result<std::string>.
  [[no_unique_address]] Look look = {};
  // A non-empty reply -> std::optional<Value>; none is a miss.
  [[no_unique_address]] Decode decode;
  // (path) -> awaitable Result<T>.
  [[no_unique_address]] Fetch fetch;
  // const T& -> Keep.
  [[no_unique_address]] Encode encode;
  // T&& -> Value.
  [[no_unique_address]] Answer answer = {};
  // Counted besides hits_ and misses_.
  std::atomic<std::int64_t>* own_hits = nullptr;
  std::atomic<std::int64_t>* own_misses = nullptr;
};

// The type of a function object declared constexpr above. The ways below name their types
// themselves: clang before 17 deduces no template arguments from a designated initializer.
template <const auto& F>
using Decayed = std::decay_t<decltype(F)>;

class ValkeyAdapter final : public ValkeyClient {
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
  boost::asio::awaitable<Result<bool>> Expire(std::string key,
                                              std::chrono::milliseconds ttl) override {
    return client_->Expire(std::move(key), ttl);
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
std::string shareIdentity(std::string_view base_url, std::string_view user) {
  std::string url = CleanBaseURL(base_url);
  std::size_t scheme_end = url.find("://");
  std::string identity;
  if (scheme_end == std::string::npos) {
    identity = url;
  } else {
    std::size_t host_start = scheme_end + 3;
    std::size_t path_start = std::min(url.find_first_of("/?#", host_start), url.size());
    std::string_view authority = std::string_view(url).substr(host_start, path_start - host_start);
    std::string_view host = authority;
    std::string_view port;
    std::size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
    }
    std::string scheme = url.substr(0, scheme_end);
    for (char& c : scheme) c = strings::ToLower(c);
    if (port.empty()) port = defaultPort(scheme);
    identity = scheme + "://";
    for (char c : host) identity += strings::ToLower(c);
    identity += ':';
    identity += port;
    identity += std::string_view(url).substr(path_start);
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

// The paths a watcher of the share keeps true: the top, a page folder ("name") and a file in one
// ("/name/file").
bool isMirrored(std::string_view path) {
  if (path == "/") return true;
  if (path.empty() || path.back() == '/') return false;
  if (path.front() != '/') return path.find('/') == std::string_view::npos;
  std::size_t second = path.find('/', 1);
  return second != std::string_view::npos && second > 1 &&
         path.find('/', second + 1) == std::string_view::npos;
}

// Whether a reply holds a kept value: an empty one is none.
bool isKept(const Result<std::string>& reply) { return reply.ok() && !reply->empty(); }

// A mirrored value found while the share is unconfirmed is read again at most this often.
constexpr std::size_t kRefreshesRemembered = 4096;

}  // namespace

std::string ShareKeyPrefix(std::string_view base_url, std::string_view user) {
  return fmt::format("tavelin:{:016x}:", fnv1a(shareIdentity(base_url, user)));
}

// When each mirrored key was last read again in the background, so that visitors ask once an
// interval per key, however many come.
struct CachedClient::Refreshes {
  std::mutex mutex;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> last;

  bool Due(const std::string& key, std::chrono::nanoseconds interval) {
    auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex);
    if (last.size() >= kRefreshesRemembered) last.clear();
    auto [it, fresh] = last.try_emplace(key, now);
    if (!fresh && now - it->second < interval) return false;
    it->second = now;
    return true;
  }
};

struct CachedClient::Misses {
  flights::Table<std::vector<FileInfoPtr>> listings;
  flights::Table<std::shared_ptr<const std::string>> reads;
  flights::Table<std::shared_ptr<const File>> lookups;
};

CachedClient::CachedClient(FS& impl, std::shared_ptr<ValkeyClient> client,
                           std::chrono::seconds refresh_time, std::string key_prefix)
    : impl_(impl),
      client_(std::move(client)),
      refresh_time_(refresh_time),
      key_prefix_(std::move(key_prefix)),
      in_flight_(std::make_unique<Misses>()),
      refreshes_(std::make_unique<Refreshes>()) {}

// Defined here, after Misses is complete, because destroying the unique_ptr that holds it needs
// the full type.
CachedClient::~CachedClient() = default;

std::string CachedClient::keyOf(std::string_view kind, std::string_view path) const {
  std::string key;
  key.reserve(key_prefix_.size() + kind.size() + path.size());
  key += key_prefix_;
  key += kind;
  key += path;
  return key;
}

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

template <typename Way>
boost::asio::awaitable<Result<typename Way::Value>> CachedClient::readThrough(Way way) {
  std::string key = keyOf(way.kind, way.path);
  Result<std::string> kept = co_await way.look(*client_, key);
  if (kept.ok() && !kept->empty()) {
    if (std::optional<typename Way::Value> value = way.decode(std::move(kept).value())) {
      countHit(key, way.own_hits);
      if (mirror_ != nullptr && isMirrored(way.path)) {
        onMirroredHit(way, key, co_await boost::asio::this_coro::executor);
      }
      co_return std::move(*value);
    }
  }
  countMiss(key, way.own_misses);
  Result<typename Way::Fetched> fetched = co_await way.flights.Do(
      std::move(key), [&](std::string k) { return fetchAndKeep(way, std::move(k)); });
  if (!fetched.ok()) co_return fetched.error();
  co_return typename Way::Value(way.answer(std::move(fetched).value()));
}

template <typename Way>
boost::asio::awaitable<Result<typename Way::Fetched>> CachedClient::fetchAndKeep(const Way& way,
                                                                                 std::string key) {
  Result<typename Way::Fetched> fetched = co_await way.fetch(way.path);
  if (!fetched.ok()) co_return fetched;
  Keep keep = way.encode(fetched.value());
  if (!keep.ok()) co_return keep.error();
  if (keep.value()) co_await store(std::move(key), std::move(*keep.value()), way.path);
  co_return fetched;
}

// A read again in the background keeps its value unless the share fails, when the kept one stays.
template <typename Way>
void CachedClient::onMirroredHit(const Way& way, const std::string& key,
                                 const boost::asio::any_io_executor& executor) {
  if (mirror_->Failing()) stale_hits_.fetch_add(1, std::memory_order_relaxed);
  if (mirror_->Confirmed() || !refreshes_->Due(key, mirror_->Interval())) return;
  auto refresh = [this, way, key]() -> boost::asio::awaitable<void> {
    co_await way.flights.Do(key, [&](std::string k) { return fetchAndKeep(way, std::move(k)); });
  };
  boost::asio::co_spawn(executor, std::move(refresh), boost::asio::detached);
}

// The operations are plain functions, so that a call is one coroutine: the path moves into it.
boost::asio::awaitable<Result<std::vector<FileInfoPtr>>> CachedClient::ReadDir(std::string path) {
  auto fetch = [this](const std::string& p) { return impl_.ReadDir(p); };
  using W =
      Way<std::vector<FileInfoPtr>, Decayed<decodeListing>, decltype(fetch), Decayed<keepListing>>;
  return readThrough(W{
      .kind = kReadDir,
      .path = std::move(path),
      .flights = in_flight_->listings,
      .decode = decodeListing,
      .fetch = fetch,
      .encode = keepListing,
      .own_hits = &read_dir_hits_,
      .own_misses = &read_dir_misses_,
  });
}

boost::asio::awaitable<Result<std::string>> CachedClient::Read(std::string path) {
  Result<std::shared_ptr<const std::string>> bytes = co_await ReadShared(std::move(path));
  if (!bytes.ok()) co_return bytes.error();
  // Copies the bytes, since the shared string may have other holders; ReadShared avoids that copy.
  co_return *bytes.value();
}

boost::asio::awaitable<Result<std::shared_ptr<const std::string>>> CachedClient::ReadShared(
    std::string path) {
  auto decode = [](std::string&& kept) {
    return std::optional(std::make_shared<const std::string>(std::move(kept)));
  };
  auto fetch = [this](const std::string& p) { return impl_.ReadShared(p); };
  using W = Way<std::shared_ptr<const std::string>, decltype(decode), decltype(fetch),
                Decayed<keepBytes>>;
  return readThrough(W{
      .kind = kRead,
      .path = std::move(path),
      .flights = in_flight_->reads,
      .decode = decode,
      .fetch = fetch,
      .encode = keepBytes,
      .own_hits = &read_hits_,
      .own_misses = &read_misses_,
  });
}

// The same key as ReadShared's, so that a start comes from what any reader of the file kept, and
// a miss shares the read of the whole with theirs.
boost::asio::awaitable<Result<std::string>> CachedClient::ReadStart(std::string path,
                                                                    std::size_t max_bytes) {
  // GETRANGE's end is included, and an end of -1 would mean the whole value: at least one byte
  // is asked for, so that an empty answer always means nothing kept.
  constexpr std::size_t kLastOffset = std::numeric_limits<std::int64_t>::max();
  auto last =
      static_cast<std::int64_t>(std::min(std::max<std::size_t>(max_bytes, 1) - 1, kLastOffset));
  auto look = [last](ValkeyClient& client, const std::string& key) {
    return client.GetRange(key, 0, last);
  };
  auto decode = [max_bytes](std::string&& start) {
    if (start.size() > max_bytes) start.resize(max_bytes);
    return std::optional(std::move(start));
  };
  auto fetch = [this](const std::string& p) { return impl_.ReadShared(p); };
  auto answer = [max_bytes](const std::shared_ptr<const std::string>& bytes) {
    return bytes->substr(0, max_bytes);
  };
  using W = Way<std::shared_ptr<const std::string>, decltype(decode), decltype(fetch),
                Decayed<keepBytes>, decltype(look), decltype(answer)>;
  return readThrough(W{
      .kind = kRead,
      .path = std::move(path),
      .flights = in_flight_->reads,
      .look = look,
      .decode = decode,
      .fetch = fetch,
      .encode = keepBytes,
      .answer = answer,
      .own_hits = &read_hits_,
      .own_misses = &read_misses_,
  });
}

boost::asio::awaitable<Result<FileInfoPtr>> CachedClient::Stat(std::string path) {
  auto fetch = [this](const std::string& p) { return fetchRecord(impl_, p); };
  using W =
      Way<std::shared_ptr<const File>, Decayed<decodeRecord>, decltype(fetch), Decayed<keepRecord>>;
  return readThrough(W{
      .kind = kStat,
      .path = std::move(path),
      .flights = in_flight_->lookups,
      .decode = decodeRecord,
      .fetch = fetch,
      .encode = keepRecord,
  });
}

// A value the cache could not give back is not stored, and what the key held before goes: it may
// be one too large to read, or an older value of the same path.
boost::asio::awaitable<void> CachedClient::store(std::string key, std::string value,
                                                 std::string_view path) {
  Error err = co_await client_->Set(key, std::move(value), lifetimeOf(path));
  if (!errors::Is(err, valkey::ErrTooLarge)) co_return;
  std::vector<std::string> keys{std::move(key)};
  co_await client_->Del(std::move(keys));
}

boost::asio::awaitable<void> CachedClient::Invalidate(std::string path) {
  std::vector<std::string> keys{keyOf(kReadDir, path), keyOf(kRead, path), keyOf(kStat, path)};
  co_await client_->Del(std::move(keys));
}

std::chrono::seconds CachedClient::lifetimeOf(std::string_view path) const {
  return mirror_ != nullptr && isMirrored(path) ? mirrored_for_ : refresh_time_;
}

void CachedClient::Mirror(const MirrorState* state, std::chrono::seconds kept_for) {
  mirror_ = state;
  mirrored_for_ = kept_for;
}

boost::asio::awaitable<std::optional<std::vector<FileInfoPtr>>> CachedClient::KeptListing(
    std::string path) {
  Result<std::string> kept = co_await client_->Get(keyOf(kReadDir, path));
  if (!kept.ok() || kept->empty()) co_return std::nullopt;
  co_return decodeListing(kept.value());
}

boost::asio::awaitable<Result<std::vector<FileInfoPtr>>> CachedClient::ReloadListing(
    std::string path) {
  auto fetch = [this](const std::string& p) { return impl_.ReadDir(p); };
  using W =
      Way<std::vector<FileInfoPtr>, Decayed<decodeListing>, decltype(fetch), Decayed<keepListing>>;
  W way{.kind = kReadDir,
        .path = std::move(path),
        .flights = in_flight_->listings,
        .decode = decodeListing,
        .fetch = fetch,
        .encode = keepListing};
  std::string key = keyOf(way.kind, way.path);
  co_return co_await way.flights.Do(std::move(key),
                                    [&](std::string k) { return fetchAndKeep(way, std::move(k)); });
}

boost::asio::awaitable<Error> CachedClient::ReloadFile(std::string path) {
  if (isKept(co_await client_->GetRange(keyOf(kRead, path), 0, 0))) {
    Result<std::shared_ptr<const std::string>> bytes = co_await impl_.ReadShared(path);
    if (!bytes.ok()) co_return bytes.error();
    co_await store(keyOf(kRead, path), *bytes.value(), path);
  }
  if (isKept(co_await client_->GetRange(keyOf(kStat, path), 0, 0))) {
    Result<std::shared_ptr<const File>> record = co_await fetchRecord(impl_, path);
    if (!record.ok()) co_return record.error();
    Keep keep = keepRecord(record.value());
    if (!keep.ok()) co_return keep.error();
    if (keep.value()) co_await store(keyOf(kStat, path), std::move(*keep.value()), path);
  }
  co_return Error();
}

boost::asio::awaitable<void> CachedClient::Renew(std::vector<std::string> paths) {
  for (const std::string& path : paths) {
    for (std::string_view kind : {kReadDir, kRead, kStat}) {
      static_cast<void>(co_await client_->Expire(keyOf(kind, path), mirrored_for_));
    }
  }
}

CachedClient::Counters CachedClient::Count() const {
  return {hits_.load(),      misses_.load(),          read_dir_hits_.load(),
          read_hits_.load(), read_dir_misses_.load(), read_misses_.load(),
          stale_hits_.load()};
}

std::unique_ptr<CachedClient> NewCachedClient(FS& impl, std::shared_ptr<ValkeyClient> client,
                                              std::chrono::duration<double> ttl,
                                              std::string key_prefix) {
  return std::make_unique<CachedClient>(impl, std::move(client),
                                        std::chrono::duration_cast<std::chrono::seconds>(ttl),
                                        std::move(key_prefix));
}

std::unique_ptr<CachedClient> NewCachedClient(FS& impl, std::shared_ptr<valkey::Client> client,
                                              std::chrono::duration<double> ttl,
                                              std::string key_prefix) {
  return NewCachedClient(impl, std::make_shared<ValkeyAdapter>(std::move(client)), ttl,
                         std::move(key_prefix));
}

}  // namespace tavelin::filesystem

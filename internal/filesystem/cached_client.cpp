#include "internal/filesystem/cached_client.h"

#include <optional>
#include <string_view>
#include <utility>

#include "internal/filesystem/file.h"
#include "internal/filesystem/store_error.h"
#include "internal/platform/log/log.h"
#include "internal/platform/valkey/client.h"

namespace tavelin::filesystem {
namespace {

std::string readDirKey(std::string_view path) { return "webdav:readdir:" + std::string(path); }
std::string readKey(std::string_view path) { return "webdav:read:" + std::string(path); }
std::string statKey(std::string_view path) { return "webdav:stat:" + std::string(path); }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skipSpace(std::string_view text, std::size_t i) {
  while (i < text.size() && isSpace(text[i])) ++i;
  return i;
}

// The end of the JSON value that starts at text[i]: it tracks only strings and brackets, which is
// enough to find where an element of a valid array ends; each element is decoded in full later.
std::optional<std::size_t> valueEnd(std::string_view text, std::size_t i) {
  int depth = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      if (i >= text.size()) return std::nullopt;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return i;
      if (--depth == 0) return i + 1;
    } else if (depth == 0 && (c == ',' || isSpace(c))) {
      return i;
    }
  }
  return depth == 0 ? std::optional<std::size_t>(i) : std::nullopt;
}

// A JSON array whose elements are stored forms of files; nothing for anything else.
std::optional<std::vector<FileInfoPtr>> decodeListing(std::string_view text) {
  std::size_t i = skipSpace(text, 0);
  if (i >= text.size() || text[i] != '[') return std::nullopt;
  std::vector<FileInfoPtr> entries;
  i = skipSpace(text, i + 1);
  if (i < text.size() && text[i] == ']')
    return skipSpace(text, i + 1) == text.size() ? std::optional(std::move(entries)) : std::nullopt;
  for (;;) {
    std::optional<std::size_t> end = valueEnd(text, i);
    if (!end || *end == i) return std::nullopt;
    File file;
    if (file.UnmarshalJSON(text.substr(i, *end - i))) return std::nullopt;
    entries.push_back(std::make_shared<const File>(std::move(file)));
    i = skipSpace(text, *end);
    if (i >= text.size()) return std::nullopt;
    if (text[i] == ']') break;
    if (text[i] != ',') return std::nullopt;
    i = skipSpace(text, i + 1);
  }
  if (skipSpace(text, i + 1) != text.size()) return std::nullopt;
  return entries;
}

Result<std::string> encodeListing(const std::vector<FileInfoPtr>& entries) {
  std::string out = "[";
  for (const FileInfoPtr& entry : entries) {
    Result<std::string> stored = ParseToFile(*entry).MarshalJSON();
    if (!stored.ok()) return stored.error();
    if (out.size() > 1) out += ',';
    out += stored.value();
  }
  out += ']';
  return out;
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
    Result<long long> removed = co_await client_->Del(std::move(keys));
    co_return removed.error();
  }

 private:
  std::shared_ptr<valkey::Client> client_;
};

}  // namespace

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
  Result<std::vector<FileInfoPtr>> entries = co_await impl_.ReadDir(std::move(path));
  if (!entries.ok()) co_return entries;
  Result<std::string> stored = encodeListing(entries.value());
  if (stored.ok()) {
    co_await client_->Set(std::move(key), std::move(stored).value(), refreshTime_);
  }
  co_return entries;
}

boost::asio::awaitable<Result<std::string>> CachedClient::Read(std::string path) {
  std::string key = readKey(path);
  Result<std::string> cached = co_await client_->Get(key);
  if (cached.ok() && !cached->empty()) {
    countHit(key, &readHits_);
    co_return cached;
  }
  countMiss(key, &readMisses_);
  Result<std::string> bytes = co_await impl_.Read(std::move(path));
  if (!bytes.ok()) co_return bytes;
  co_await client_->Set(std::move(key), bytes.value(), refreshTime_);
  co_return bytes;
}

boost::asio::awaitable<Result<FileInfoPtr>> CachedClient::Stat(std::string path) {
  std::string key = statKey(path);
  Result<std::string> cached = co_await client_->Get(key);
  if (cached.ok() && !cached->empty()) {
    File file;
    if (!file.UnmarshalJSON(cached.value())) {
      countHit(key, nullptr);
      co_return std::make_shared<const File>(std::move(file));
    }
  }
  countMiss(key, nullptr);
  Result<FileInfoPtr> entry = co_await impl_.Stat(path);
  if (!entry.ok()) co_return entry;
  // The store found neither an entry nor an error; the caller still gets one of them.
  if (entry.value() == nullptr) co_return NewStoreError("Stat", path, errors::New("no entry"));
  File file = ParseToFile(*entry.value());
  Result<std::string> stored = file.MarshalJSON();
  if (!stored.ok()) co_return stored.error();
  co_await client_->Set(std::move(key), std::move(stored).value(), refreshTime_);
  co_return std::make_shared<const File>(std::move(file));
}

boost::asio::awaitable<void> CachedClient::Invalidate(std::string path) {
  std::vector<std::string> keys{readDirKey(path), readKey(path), statKey(path)};
  co_await client_->Del(std::move(keys));
}

CachedClient::Counters CachedClient::Count() const {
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
  return NewCachedClient(impl, std::make_shared<ValkeyAdapter>(std::move(client)), ttl);
}

}  // namespace tavelin::filesystem

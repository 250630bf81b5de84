#include "internal/server/stores.h"

#include "internal/platform/asio/run_to_end.h"
#include "internal/platform/log/log.h"

namespace tavelin::server {
namespace {

constexpr std::chrono::seconds kCacheLifetime{300};

std::unique_ptr<filesystem::WebdavClient> connectShare(const Config& config) {
  auto share = std::make_unique<filesystem::WebdavClient>(config.share);
  if (Error err = coro::RunToEnd(share->Connect())) {
    log::Error("could not connect webdavClient", {{"err", err}});
  }
  return share;
}

// The cache in front of the share whenever its address is usable: a Valkey that is not there yet
// is used once it answers, and until then the calls go to the share.
void addCache(Stores& stores, const Config& config) {
  auto client = valkey::Client::SetUp(config.cache);
  if (!client.ok()) {
    log::Error("failed to create valkey client", {{"err", client.error()}});
    return;
  }
  if (Error err = client.value()->Check()) {
    log::Error("failed to create valkey client", {{"err", err}});
    // A refused password stays refused: the share is used alone, without a try per call.
    if (errors::Is(err, valkey::ErrPasswordRefused)) return;
  }
  stores.valkey = client.value();
  stores.cache =
      filesystem::NewCachedClient(*stores.share, client.value(), kCacheLifetime, config.key_prefix);
}

// The watcher that keeps the cache true to the share, when the config asks for one.
void addWatcher(Stores& stores, const Config& config) {
  if (!stores.cache || !config.share_poll) return;
  stores.mirror = std::make_unique<filesystem::MirrorState>(*config.share_poll);
  stores.cache->Mirror(stores.mirror.get(), config.stale_limit);
  stores.watcher =
      std::make_shared<mirror::Watcher>(*stores.share, *stores.cache, stores.valkey, *stores.mirror,
                                        mirror::Options{.interval = *config.share_poll,
                                                        .stale_limit = config.stale_limit,
                                                        .key_prefix = config.key_prefix,
                                                        .content_limit = config.content_limit});
}

}  // namespace

// The pages' small reads from the cache share on their loop, so that a hit takes no lock and its
// result crosses no thread; an image's bytes are shared by the whole process, held once and read
// from Valkey once for all. In front of the share alone, all sharing is process-wide, which is
// what spares the share; the cache collapses its own misses so.
std::unique_ptr<Stores> BuildStores(const Config& config) {
  using Reach = filesystem::CollapsingClient::Reach;
  auto stores = std::make_unique<Stores>();
  stores->share = connectShare(config);
  addCache(*stores, config);
  addWatcher(*stores, config);
  filesystem::FS& below = stores->cache ? static_cast<filesystem::FS&>(*stores->cache)
                                        : static_cast<filesystem::FS&>(*stores->share);
  Reach pages = stores->cache ? Reach::kThread : Reach::kProcess;
  stores->pages = std::make_unique<filesystem::CollapsingClient>(below, pages);
  stores->images = std::make_unique<filesystem::CollapsingClient>(below, Reach::kProcess);
  return stores;
}

}  // namespace tavelin::server

#pragma once

#include <memory>

#include "internal/filesystem/cached_client.h"
#include "internal/filesystem/collapsing_client.h"
#include "internal/filesystem/mirror_state.h"
#include "internal/filesystem/webdav_client.h"
#include "internal/mirror/watcher.h"
#include "internal/platform/valkey/client.h"
#include "internal/server/config.h"

namespace tavelin::server {

// The one store of the system, for the life of the process, from the bottom up: the share, the
// cache in front of it when a Valkey client could be set up, and in front of that the sharing of
// calls that overlap, once as the pages read it and once as the images do (they never read the
// same files). With a cache and a share poll, a watcher keeps the cache true to the share.
struct Stores {
  std::unique_ptr<filesystem::WebdavClient> share;
  // Both null when the share is used alone.
  std::shared_ptr<valkey::Client> valkey;
  std::unique_ptr<filesystem::CachedClient> cache;
  // Both null unless the cache mirrors the share.
  std::unique_ptr<filesystem::MirrorState> mirror;
  std::shared_ptr<mirror::Watcher> watcher;
  std::unique_ptr<filesystem::CollapsingClient> pages;
  std::unique_ptr<filesystem::CollapsingClient> images;
};

// Connects to the share and sets up the cache; what fails is logged, and the stack is built from
// what is left.
std::unique_ptr<Stores> BuildStores(const Config& config);

}  // namespace tavelin::server

#include "internal/mirror/watcher.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/filesystem/store_error.h"
#include "internal/platform/asio/run_to_end.h"
#include "internal/platform/log/log.h"

namespace tavelin::mirror {
namespace {

using Listing = std::vector<filesystem::FileInfoPtr>;
using Clock = std::chrono::steady_clock;

// Every instance reads the version and the time of the last look this often.
constexpr std::chrono::seconds kStateEvery{1};
// A lease outlives this many intervals without renewal, then another instance takes it.
constexpr int kLeaseIntervals = 3;
// The kept values' lifetimes are renewed this many times within the stale limit.
constexpr int kRenewalsPerLimit = 10;
// The part of an interval the folders' listings are spread over, one at a time, and the longest
// pause between two: the share never gets them at once, and a long interval still finds every
// folder soon.
constexpr double kSpreadShare = 0.8;
constexpr std::chrono::milliseconds kLongestPause{250};

std::string instanceName() {
  std::random_device random;
  std::uint64_t id = (std::uint64_t{random()} << 32) | random();
  char text[17];
  auto [end, ec] = std::to_chars(text, text + 16, id, 16);
  return std::string(text, end);
}

bool hiddenName(std::string_view name) { return name.starts_with('.') || name.starts_with('_'); }

bool sameEntry(const filesystem::BasicFileInfo& a, const filesystem::BasicFileInfo& b) {
  return a.Name() == b.Name() && a.Size() == b.Size() && a.ModTime() == b.ModTime() &&
         a.IsDir() == b.IsDir() && a.Mode() == b.Mode() &&
         (a.Full() ? a.Full()->ContentType() : "") == (b.Full() ? b.Full()->ContentType() : "");
}

// The entry of listing with the same name as entry's, or null.
const filesystem::BasicFileInfo* namesake(const Listing& listing,
                                          const filesystem::BasicFileInfo& entry) {
  auto it = std::find_if(listing.begin(), listing.end(), [&](const filesystem::FileInfoPtr& e) {
    return e->Name() == entry.Name();
  });
  return it == listing.end() ? nullptr : it->get();
}

bool sameListing(const std::optional<Listing>& kept, const Listing& fresh) {
  if (!kept || kept->size() != fresh.size()) return false;
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    if (!sameEntry(*(*kept)[i], *fresh[i])) return false;
  }
  return true;
}

// A file's path on the share as the stores spell it: "/folder/name", or "/name" at the top.
std::string pathOf(std::string_view folder, const filesystem::BasicFileInfo& entry) {
  std::string path = "/";
  if (folder != "/") {
    path += folder;
    path += '/';
  }
  path += entry.Name();
  return path;
}

std::optional<long long> wholeNumber(const Result<std::string>& text) {
  if (!text.ok()) return std::nullopt;
  long long value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

}  // namespace

const Error ErrNoSuchPage = errors::New("no such page");

// What one look found.
struct Watcher::Round {
  bool whole = true;
  // Asked for by the author: every kept file is read again, changed or not to the eye of a
  // listing (an edit within a second that keeps the length looks the same there).
  bool forced = false;
  std::size_t changed = 0;
  // Of those, the ones every instance was told of.
  std::size_t published = 0;
  Error failure;
  std::vector<std::string> seen;
};

Watcher::Watcher(filesystem::FS& share, filesystem::CachedClient& cache,
                 std::shared_ptr<valkey::Client> valkey, filesystem::MirrorState& state,
                 Options options)
    : share_(share),
      cache_(cache),
      valkey_(std::move(valkey)),
      state_(state),
      options_(std::move(options)),
      instance_(instanceName()) {}

Watcher::~Watcher() { Stop(); }

void Watcher::Start() {
  log::Info("watching the share", {{"every", options_.interval}});
  // On a loop of its own, whose connection to Valkey closes with it.
  coro::RunToEnd(readState());
  boost::asio::co_spawn(io_, watch(), boost::asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

void Watcher::Stop() {
  stopping_.store(true);
  io_.stop();
  if (thread_.joinable()) thread_.join();
}

bool Watcher::isContentFile(const filesystem::BasicFileInfo& entry) const {
  return entry.Name().ends_with(".md") && entry.Size() >= 0 &&
         static_cast<std::uint64_t>(entry.Size()) <= options_.content_limit;
}

std::string Watcher::keyOf(std::string_view name) const {
  return options_.key_prefix + "mirror:" + std::string(name);
}

boost::asio::awaitable<void> Watcher::readState() {
  if (std::optional<long long> version = wholeNumber(co_await valkey_->Get(keyOf("version")))) {
    state_.SetVersion(static_cast<std::uint64_t>(*version));
  }
  if (std::optional<long long> at = wholeNumber(co_await valkey_->Get(keyOf("confirmed")))) {
    state_.SetConfirmed(filesystem::MirrorState::Clock::time_point(std::chrono::milliseconds(*at)));
  }
}

boost::asio::awaitable<void> Watcher::followState() {
  while (!stopping_.load()) {
    co_await pause(kStateEvery);
    co_await readState();
  }
}

boost::asio::awaitable<void> Watcher::pause(std::chrono::nanoseconds time) {
  boost::asio::steady_timer timer(io_, time);
  boost::system::error_code ignored;
  co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
}

boost::asio::awaitable<void> Watcher::watch() {
  boost::asio::co_spawn(io_, followState(), boost::asio::detached);
  // The first look keeps the cache whole at once, so that no visitor waits for the share.
  std::chrono::nanoseconds spread{0};
  while (!stopping_.load()) {
    Clock::time_point started = Clock::now();
    if (co_await holdLease()) static_cast<void>(co_await lookAt(std::nullopt, spread, false));
    spread = std::chrono::duration_cast<std::chrono::nanoseconds>(options_.interval * kSpreadShare);
    co_await pause(started + options_.interval - Clock::now());
  }
}

boost::asio::awaitable<bool> Watcher::holdLease() {
  auto ttl =
      std::chrono::duration_cast<std::chrono::milliseconds>(options_.interval * kLeaseIntervals);
  std::string lease = keyOf("lease");
  Result<bool> claimed = co_await valkey_->SetIfAbsent(lease, instance_, ttl);
  if (claimed.ok() && claimed.value()) co_return true;
  Result<std::string> holder = co_await valkey_->Get(lease);
  if (!holder.ok() || holder.value() != instance_) co_return false;
  Result<bool> renewed = co_await valkey_->Expire(lease, ttl);
  co_return renewed.ok() && renewed.value();
}

boost::asio::awaitable<Error> Watcher::RefreshNow(std::optional<std::string> page) {
  co_return co_await boost::asio::co_spawn(io_, lookAt(std::move(page), {}, true),
                                           boost::asio::use_awaitable);
}

boost::asio::awaitable<Error> Watcher::lookAt(std::optional<std::string> page,
                                              std::chrono::nanoseconds spread, bool forced) {
  Round round;
  round.whole = !page.has_value();
  round.forced = forced;
  std::optional<Listing> kept = co_await cache_.KeptListing("/");
  Result<Listing> top = co_await cache_.ReloadListing("/");
  if (!top.ok()) {
    round.failure = top.error();
    co_await finish(round);
    co_return round.failure;
  }
  if (!sameListing(kept, top.value())) ++round.changed;
  std::vector<std::string> folders;
  for (const filesystem::FileInfoPtr& entry : top.value()) {
    if (entry->IsDir()) {
      if (!hiddenName(entry->Name()) && (!page || *page == entry->Name())) {
        folders.push_back(entry->Name());
      }
      continue;
    }
    const filesystem::BasicFileInfo* before = kept ? namesake(*kept, *entry) : nullptr;
    if (round.forced || before == nullptr || !sameEntry(*before, *entry)) {
      static_cast<void>(co_await cache_.ReloadFile(pathOf("/", *entry)));
    }
    round.seen.push_back(pathOf("/", *entry));
  }
  for (const filesystem::FileInfoPtr& entry : kept.value_or(Listing{})) {
    if (namesake(top.value(), *entry) != nullptr) continue;
    if (entry->IsDir()) {
      co_await forgetFolder(entry->Name());
    } else {
      co_await cache_.Invalidate(pathOf("/", *entry));
    }
  }
  round.seen.push_back("/");
  // What the pages were made of may have changed unseen; they are made anew.
  if (round.forced) ++round.changed;
  co_await publish(round);
  if (page && folders.empty()) {
    co_await finish(round);
    co_return ErrNoSuchPage;
  }
  std::chrono::nanoseconds pace = std::min<std::chrono::nanoseconds>(
      spread / static_cast<std::int64_t>(folders.size() + 1), kLongestPause);
  for (const std::string& name : folders) {
    if (stopping_.load()) co_return Error();
    co_await pause(pace);
    bool looked = co_await lookAtFolder(round, name);
    co_await publish(round);
    if (!looked) break;
  }
  co_await finish(round);
  co_return round.failure;
}

// A changed file is read again where something of it is kept, and a content file is kept from
// the first look, so that no visitor waits for it.
boost::asio::awaitable<bool> Watcher::lookAtFolder(Round& round, const std::string& name) {
  std::optional<Listing> kept = co_await cache_.KeptListing(name);
  Result<Listing> fresh = co_await cache_.ReloadListing(name);
  if (!fresh.ok()) {
    if (filesystem::IsStoreStatus(fresh.error(), 404)) {
      co_await forgetFolder(name);
      ++round.changed;
      co_return true;
    }
    round.failure = fresh.error();
    co_return false;
  }
  if (!sameListing(kept, fresh.value())) {
    ++round.changed;
    log::Debug("share folder changed", {{"folder", name}});
  }
  for (const filesystem::FileInfoPtr& entry : fresh.value()) {
    if (entry->IsDir()) continue;
    std::string path = pathOf(name, *entry);
    const filesystem::BasicFileInfo* before = kept ? namesake(*kept, *entry) : nullptr;
    if (round.forced || before == nullptr || !sameEntry(*before, *entry)) {
      static_cast<void>(co_await cache_.ReloadFile(path));
      if (isContentFile(*entry)) static_cast<void>(co_await cache_.ReadShared(path));
    }
    round.seen.push_back(std::move(path));
  }
  for (const filesystem::FileInfoPtr& entry : kept.value_or(Listing{})) {
    if (!entry->IsDir() && namesake(fresh.value(), *entry) == nullptr) {
      co_await cache_.Invalidate(pathOf(name, *entry));
    }
  }
  round.seen.push_back(name);
  if (round.forced) ++round.changed;
  co_return true;
}

boost::asio::awaitable<void> Watcher::forgetFolder(const std::string& name) {
  for (const filesystem::FileInfoPtr& entry :
       (co_await cache_.KeptListing(name)).value_or(Listing{})) {
    co_await cache_.Invalidate(pathOf(name, *entry));
  }
  co_await cache_.Invalidate(name);
}

// A change is told to every instance as soon as it is kept, not at the end of the look: the pages
// made of what changed are made anew at once.
boost::asio::awaitable<void> Watcher::publish(Round& round) {
  if (round.changed == round.published) co_return;
  round.published = round.changed;
  Result<long long> version = co_await valkey_->Incr(keyOf("version"));
  if (version.ok()) state_.SetVersion(static_cast<std::uint64_t>(version.value()));
}

// The time of a whole look is told once it succeeded; the kept values' lifetimes are renewed now
// and then.
boost::asio::awaitable<void> Watcher::finish(const Round& round) {
  rounds_.fetch_add(1, std::memory_order_relaxed);
  if (round.failure) {
    failures_.fetch_add(1, std::memory_order_relaxed);
    if (!failing_) log::Warn("share failing", {{"err", round.failure}});
    failing_ = true;
    state_.SetFailing(true);
    co_return;
  }
  if (failing_) log::Warn("share answering again");
  failing_ = false;
  state_.SetFailing(false);
  if (round.changed > 0) {
    changes_.fetch_add(1, std::memory_order_relaxed);
    log::Info("share changed", {{"folders", round.changed}});
  }
  if (!round.whole) co_return;
  auto renew_every = std::max<std::int64_t>(
      1, std::chrono::nanoseconds(options_.stale_limit) / (options_.interval * kRenewalsPerLimit));
  if (static_cast<std::int64_t>(++rounds_since_renewal_) >= renew_every) {
    rounds_since_renewal_ = 0;
    co_await cache_.Renew(round.seen);
  }
  auto now = filesystem::MirrorState::Clock::now();
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
  static_cast<void>(co_await valkey_->Set(keyOf("confirmed"), std::to_string(millis.count()),
                                          options_.stale_limit));
  state_.SetConfirmed(now);
}

Watcher::Counts Watcher::Count() const {
  return {rounds_.load(), changes_.load(), failures_.load()};
}

}  // namespace tavelin::mirror

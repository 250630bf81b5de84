/*
 * Counts the site's answers and turns them, with the state of the stores, into a readiness verdict
 * and a Prometheus text. Request threads add to one flat array of counters, and a scrape sums its
 * slots. Start-up has to call Watch, then StartProbing, then MarkStarted: the pointers to the
 * stores and the prober are plain members, and the release store in MarkStarted is what makes them
 * visible to the acquire loads in Readiness, appendProbes and appendStores. Draining is a separate
 * flag that overrides the phase.
 */
#include "internal/server/telemetry.h"

#include <fmt/format.h>

#include <algorithm>

#include "internal/filesystem/cached_client.h"
#include "internal/filesystem/webdav_client.h"
#include "internal/platform/http/refusal.h"
#include "internal/platform/http/server.h"
#include "internal/platform/memo/memo.h"
#include "internal/platform/memory/budget.h"
#include "internal/platform/valkey/client.h"
#include "internal/server/stores.h"

namespace tavelin::server {
namespace {

// Indexed by the value of RouteKind, so the order must follow that enum. appendRequests reads an
// entry for every kind below kKinds, so a new kind needs a name here and a larger kKinds.
constexpr const char* kKindNames[] = {"other", "static", "page", "image"};

// For a metric of one sample without labels. Labelled metrics write their header once and then
// their samples, so that the samples stay in one group under it.
void AppendCounter(std::string& out, std::string_view name, std::string_view help, double value) {
  metrics::AppendHeader(out, name, "counter", help);
  metrics::AppendSample(out, name, "", value);
}

void AppendGauge(std::string& out, std::string_view name, std::string_view help, double value) {
  metrics::AppendHeader(out, name, "gauge", help);
  metrics::AppendSample(out, name, "", value);
}

}  // namespace

std::string_view RouteName(std::uint8_t kind) {
  // A value past the table takes the last name: 7 reads as "image". CountRequest clamps the same
  // way, so the counter and the name agree.
  return kKindNames[std::min<std::size_t>(kind, std::size(kKindNames) - 1)];
}

void Telemetry::CountRequest(const http::ResponseWriter& w, std::chrono::nanoseconds took) {
  std::size_t kind = std::min<std::size_t>(w.RouteKind(), kKinds - 1);
  // The hundreds digit, moved to 0..4 and clamped so that an odd status cannot reach a
  // neighbouring kind's slots: 404 gives 3, 0 counts as 1xx, 700 as 5xx.
  std::size_t status_class = std::clamp(w.Status() / 100, 1, 5) - 1;
  // With five classes per kind, a page (2) answered 404 (3) lands in slot 2 * 5 + 3 = 13.
  requests_.Add(kind * kClasses + status_class);
  double seconds = std::chrono::duration<double>(took).count();
  // The index of the first bound above the time: 3 ms gives 3, the bucket up to 0.005. Beyond 10 s
  // it is 14, the one bucket without a bound.
  std::size_t bucket =
      std::upper_bound(std::begin(kBounds), std::end(kBounds), seconds) - std::begin(kBounds);
  // A bound is inclusive: an answer of exactly 1 ms is in the bucket "le 0.001".
  if (bucket > 0 && seconds == kBounds[bucket - 1]) --bucket;
  // One bucket per request, so the counts are per range and not cumulative. The buckets fill slots
  // 20 to 34, and the sum follows in 35.
  requests_.Add(kBucketsAt + bucket);
  // A negative duration is added as 0, since the cast to unsigned would make a huge number of it.
  requests_.Add(kSumAt, static_cast<std::uint64_t>(std::max<std::int64_t>(took.count(), 0)));
}

// Written while start-up runs, read once MarkStarted published them.
void Telemetry::Watch(const Stores& stores) {
  // The share, the cache and the mirror are borrowed, while the Valkey client and the watcher are
  // held jointly. All but the share may be null, depending on the config and on what could be set
  // up, so readers check before use.
  share_ = stores.share.get();
  cache_ = stores.cache.get();
  valkey_ = stores.valkey;
  mirror_ = stores.mirror.get();
  watcher_ = stores.watcher;
}

// The share by a lookup of its top (PROPFIND, Depth 0), the cache by PING.
std::unique_ptr<probe::Prober> Telemetry::StartProbing() {
  probe::Prober::Options options;
  // Needs Watch to have run, since share_ is copied here and called without a null check. The
  // captures live in the lambda object and not in the coroutine's frame, so the function must be
  // kept until its probe has finished.
  options.share = [share = share_]() -> boost::asio::awaitable<Error> {
    co_return (co_await share->Stat("/")).error();
  };
  // Without a Valkey client options.cache stays unset, so that a site using the share alone has no
  // cache probe.
  if (valkey_) {
    options.cache = [valkey = valkey_]() -> boost::asio::awaitable<Error> {
      co_return co_await valkey->Ping();
    };
  }
  auto prober = std::make_unique<probe::Prober>(std::move(options));
  // The caller owns the prober and this is a bare pointer to it, so neither Readiness nor Metrics
  // may run after the prober is gone. It must be set before MarkStarted, which publishes it.
  prober_ = prober.get();
  return prober;
}

// The stores and their prober are read once MarkStarted published them.
probe::Readiness Telemetry::Readiness() const {
  // Until MarkStarted the inputs keep their defaults, and no pointer to a store is read.
  probe::ReadinessInputs inputs;
  if (started_.load(std::memory_order_acquire)) {
    inputs.phase = probe::Phase::kServing;
    if (prober_ != nullptr) {
      inputs.share = prober_->Share();
      inputs.cache = prober_->Cache();
    }
    inputs.kept_copy = mirror_ != nullptr;
  }
  // Comes last so that draining wins over serving, and over a start-up still under way. Relaxed
  // order is enough, as the flag publishes no other data.
  if (draining_.load(std::memory_order_relaxed)) inputs.phase = probe::Phase::kDraining;
  return probe::Decide(inputs);
}

std::string Telemetry::Metrics() const {
  // Can be called during start-up: appendStores and appendProbes then add nothing, while requests,
  // connections, memos and buffers are reported.
  std::string out;
  appendRequests(out);
  if (site_ != nullptr) {
    AppendGauge(out, "tavelin_open_connections", "Connections open on the site's port.",
                static_cast<double>(site_->OpenConnections()));
  }
  appendStores(out);
  appendProbes(out);
  appendMemos(out);
  AppendGauge(out, "tavelin_buffered_bytes", "Bytes held in request and store buffers.",
              static_cast<double>(memory::Buffers().InUse()));
  AppendGauge(out, "tavelin_buffered_bytes_limit", "The most bytes buffers may hold.",
              static_cast<double>(memory::Buffers().Limit()));
  return out;
}

void Telemetry::appendRequests(std::string& out) const {
  constexpr std::string_view kRequests = "tavelin_http_requests_total";
  metrics::AppendHeader(out, kRequests, "counter", "Answers by route kind and status class.");
  // All 20 pairs are written, zeros included, so a series exists before its first answer.
  for (std::size_t kind = 0; kind < kKinds; ++kind) {
    for (std::size_t c = 0; c < kClasses; ++c) {
      // Undoes the shift made in CountRequest: class index 3 is labelled "4xx".
      std::string labels = fmt::format("route=\"{}\",code=\"{}xx\"", kKindNames[kind], c + 1);
      metrics::AppendSample(out, kRequests, labels,
                            static_cast<double>(requests_.Sum(kind * kClasses + c)));
    }
  }
  constexpr std::string_view kRefusals = "tavelin_http_refusals_total";
  metrics::AppendHeader(out, kRefusals, "counter",
                        "Requests answered without reaching a route, by status and reason.");
  http::RefusalCounts refusals = http::CountRefusals();
  for (std::size_t i = 0; i < refusals.size(); ++i) {
    auto refusal = static_cast<http::Refusal>(i);
    std::string labels =
        fmt::format("code=\"{}\",reason=\"{}\"", http::StatusOf(refusal), http::ReasonOf(refusal));
    metrics::AppendSample(out, kRefusals, labels, static_cast<double>(refusals[i]));
  }
  constexpr std::string_view kDuration = "tavelin_http_request_duration_seconds";
  metrics::AppendHeader(out, kDuration, "histogram",
                        "Time from the whole request to the answer ready to send.");
  std::uint64_t counts[kBuckets];
  // The slots are summed one after another while requests go on, so the buckets and the sum may
  // differ by the answers counted in between.
  for (std::size_t i = 0; i < kBuckets; ++i) counts[i] = requests_.Sum(kBucketsAt + i);
  metrics::AppendHistogram(out, kDuration, kBounds, counts,
                           static_cast<double>(requests_.Sum(kSumAt)) / 1e9);
}

void Telemetry::appendMemos(std::string& out) {
  constexpr std::string_view kLookups = "tavelin_memo_lookups_total";
  metrics::AppendHeader(out, kLookups, "counter",
                        "Lookups in the per-thread memos, found kept or computed anew.");
  for (std::size_t i = 0; i < memo::kKeptCount; ++i) {
    // The same index picks the counts and the name, so the values of memo::Kept must follow the
    // order of kKeptMemos.
    memo::Lookups lookups = memo::LookupsOf(static_cast<memo::Kept>(i));
    std::string_view name = memo::kKeptMemos[i].name;
    metrics::AppendSample(out, kLookups, fmt::format("memo=\"{}\",result=\"hit\"", name),
                          static_cast<double>(lookups.hits));
    metrics::AppendSample(out, kLookups, fmt::format("memo=\"{}\",result=\"miss\"", name),
                          static_cast<double>(lookups.misses));
  }
}

// 1 while the probes find the store up, 0 while down or not probed yet.
void Telemetry::appendProbes(std::string& out) const {
  // The flag is tested first: prober_ must not be read before the acquire load has seen it
  // published.
  if (!started_.load(std::memory_order_acquire) || prober_ == nullptr) return;
  auto up = [](const probe::StoreState& state) {
    return state.health == probe::StoreState::Health::kUp ? 1.0 : 0.0;
  };
  AppendGauge(out, "tavelin_share_up", "Whether the share answers the probes.",
              up(prober_->Share()));
  // With no cache state the gauge is left out, so that a missing cache is not taken for one that
  // is down.
  if (std::optional<probe::StoreState> cache = prober_->Cache()) {
    AppendGauge(out, "tavelin_cache_up", "Whether the cache answers the probes.", up(*cache));
  }
}

void Telemetry::appendStores(std::string& out) const {
  if (!started_.load(std::memory_order_acquire)) return;
  if (cache_ != nullptr) {
    filesystem::CachedClient::Counters c = cache_->Count();
    auto append = [&out](std::string_view name, std::string_view help, std::int64_t readdir,
                         std::int64_t read, std::int64_t stat) {
      metrics::AppendHeader(out, name, "counter", help);
      metrics::AppendSample(out, name, "kind=\"readdir\"", static_cast<double>(readdir));
      metrics::AppendSample(out, name, "kind=\"read\"", static_cast<double>(read));
      metrics::AppendSample(out, name, "kind=\"stat\"", static_cast<double>(stat));
    };
    // Stat calls have no count of their own and are what remains of the total: 100 hits with 60
    // readdir and 30 read leave 10. Here and for the misses, a new kind of call would show up as
    // stat until it is subtracted too.
    append("tavelin_cache_hits_total", "Store calls answered from the cache.", c.read_dir_hits,
           c.read_hits, c.hits - c.read_dir_hits - c.read_hits);
    append("tavelin_cache_misses_total", "Store calls the cache sent on to the share.",
           c.read_dir_misses, c.read_misses, c.misses - c.read_dir_misses - c.read_misses);
  }
  if (share_ != nullptr) {
    filesystem::WebdavClient::Counts s = share_->Count();
    AppendCounter(out, "tavelin_share_exchanges_total", "Requests made to the WebDAV share.",
                  static_cast<double>(s.exchanges));
    constexpr std::string_view kFailures = "tavelin_share_failures_total";
    metrics::AppendHeader(out, kFailures, "counter", "Share requests that failed, by kind.");
    for (std::size_t i = 0; i < filesystem::kShareFailureKinds; ++i) {
      std::string_view kind = filesystem::NameOf(static_cast<filesystem::ShareFailure>(i));
      metrics::AppendSample(out, kFailures, fmt::format("kind=\"{}\"", kind),
                            static_cast<double>(s.failures[i]));
    }
  }
  // Written only when the cache mirrors the share, since without a mirror there are no kept values
  // to answer from.
  if (cache_ != nullptr && mirror_ != nullptr) {
    // Counts anew instead of using the reading above, so it may include hits that came in since.
    AppendCounter(out, "tavelin_cache_stale_hits_total",
                  "Values the cache answered with while the share was failing.",
                  static_cast<double>(cache_->Count().stale_hits));
    AppendCounter(out, "tavelin_stale_answers_total",
                  "Pages answered from the values kept while the share was failing.",
                  static_cast<double>(mirror_->StaleAnswers()));
    AppendGauge(out, "tavelin_share_failing",
                "1 while the share fails and pages come from the values kept.",
                mirror_->Failing() ? 1 : 0);
  }
  if (watcher_) {
    mirror::Watcher::Counts w = watcher_->Count();
    AppendCounter(out, "tavelin_share_looks_total", "Looks at the share for changes.",
                  static_cast<double>(w.rounds));
    AppendCounter(out, "tavelin_share_looks_changed_total", "Looks that found a change.",
                  static_cast<double>(w.changes));
    AppendCounter(out, "tavelin_share_looks_failed_total", "Looks the share failed.",
                  static_cast<double>(w.failures));
  }
  if (valkey_) {
    valkey::Client::Counts v = valkey_->Count();
    AppendCounter(out, "tavelin_valkey_reconnects_total", "Connections to Valkey made again.",
                  static_cast<double>(v.reconnects));
    AppendCounter(out, "tavelin_valkey_failed_commands_total", "Valkey commands that got no reply.",
                  static_cast<double>(v.failed_commands));
  }
}

}  // namespace tavelin::server

#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "internal/platform/http/handler.h"
#include "internal/platform/metrics/metrics.h"
#include "internal/probe/prober.h"
#include "internal/probe/readiness.h"

namespace tavelin::filesystem {
class CachedClient;
class MirrorState;
class WebdavClient;
}  // namespace tavelin::filesystem
namespace tavelin::valkey {
class Client;
}
namespace tavelin::http {
class Server;
}
namespace tavelin::mirror {
class Watcher;
}

namespace tavelin::server {

struct Stores;

// The kinds of route an answer is counted under, as http::ResponseWriter::SetRouteKind holds
// them; kOther for answers no route claimed (redirects, refusals).
enum class RouteKind : std::uint8_t { kOther = 0, kStatic, kPage, kImage };

// "other", "static", "page" or "image", as the metrics' label and the access log name them.
std::string_view RouteName(std::uint8_t kind);

// What the admin port reports: counted by the request log, watched from start-up on. Counting a
// request takes no lock; reading sums the threads' counts.
class Telemetry {
 public:
  void CountRequest(const http::ResponseWriter& w, std::chrono::nanoseconds took);

  // Start-up names what it built; the stores must outlive the telemetry.
  void Watch(const Stores& stores);
  void WatchSite(const http::Server* site) { site_ = site; }
  void MarkStarted() { started_.store(true, std::memory_order_release); }
  void MarkDraining() { draining_.store(true, std::memory_order_relaxed); }

  // Probes of the watched stores, which readiness and the metrics report from then on. The caller
  // keeps the prober and ends it before the stores.
  std::unique_ptr<probe::Prober> StartProbing();

  // Whether the site should get traffic now: the phase of its life and the probes' states.
  probe::Readiness Readiness() const;
  // Every metric in the Prometheus text format.
  std::string Metrics() const;

 private:
  static constexpr std::size_t kKinds = 4;
  static constexpr std::size_t kClasses = 5;  // 1xx to 5xx
  static constexpr double kBounds[] = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                       0.1,    0.25,  0.5,    1,     2.5,  5,     10};
  static constexpr std::size_t kBuckets = std::size(kBounds) + 1;
  // Answers by kind and class, then the latency buckets, then the latency sum in nanoseconds.
  static constexpr std::size_t kBucketsAt = kKinds * kClasses;
  static constexpr std::size_t kSumAt = kBucketsAt + kBuckets;

  void appendRequests(std::string& out) const;
  void appendStores(std::string& out) const;
  void appendProbes(std::string& out) const;
  static void appendMemos(std::string& out);

  metrics::Counters<kSumAt + 1> requests_;
  filesystem::WebdavClient* share_ = nullptr;
  const filesystem::CachedClient* cache_ = nullptr;
  const filesystem::MirrorState* mirror_ = nullptr;
  std::shared_ptr<const mirror::Watcher> watcher_;
  std::shared_ptr<valkey::Client> valkey_;
  const http::Server* site_ = nullptr;
  const probe::Prober* prober_ = nullptr;
  std::atomic<bool> started_{false};
  std::atomic<bool> draining_{false};
};

}  // namespace tavelin::server

#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "internal/platform/errors/errors.h"
#include "internal/probe/readiness.h"

namespace tavelin::probe {

// Probes the share and the cache on a thread and timer of its own, whatever the visitors do: a
// round every interval, each probe within limit (a probe past it is a failure), the results
// passed through Hysteresis. The states are read from any thread.
class Prober {
 public:
  // A probe's failure, or none; run on the prober's thread.
  using Probe = std::function<boost::asio::awaitable<Error>()>;
  struct Options {
    Probe share;
    // Empty without a cache.
    Probe cache;
    std::chrono::milliseconds interval{2000};
    std::chrono::milliseconds limit{5000};
  };

  // The first round starts at once.
  explicit Prober(Options options);
  // Stops the thread; what a probe was waiting for is abandoned.
  ~Prober();
  Prober(const Prober&) = delete;
  Prober& operator=(const Prober&) = delete;

  StoreState Share() const;
  // Nothing without a cache.
  std::optional<StoreState> Cache() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavelin::probe

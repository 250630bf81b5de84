#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/platform/errors/errors.h"

// Whether the site should get traffic, decided from what its own probes of the stores found.
namespace tavelin::probe {

// What the probes of one store concluded.
struct StoreState {
  enum class Health : std::uint8_t { kUnknown, kUp, kDown };
  Health health = Health::kUnknown;
  // While down: the failure of the last probe, on one line.
  std::string error;
};

// The probes of one store, so that a single lost probe does not flap a load balancer: down after
// kFailuresToGoDown failures in a row (after the first when it was never up), up again after one
// success.
class Hysteresis {
 public:
  static constexpr int kFailuresToGoDown = 3;

  // outcome is the probe's failure, or none.
  void Note(const Error& outcome);
  const StoreState& State() const { return state_; }

 private:
  StoreState state_;
  int failures_ = 0;
};

enum class Phase : std::uint8_t { kStarting, kServing, kDraining };

struct ReadinessInputs {
  Phase phase = Phase::kStarting;
  StoreState share;
  // Nothing without a cache.
  std::optional<StoreState> cache;
  // Whether pages are served from the values the cache keeps of the share while it fails.
  bool kept_copy = false;
};

struct Readiness {
  bool ready = false;
  // The answer's one line: "ready", "ready; cache: <error>" or why the site is not ready.
  std::string line;
};

// The one place readiness is decided. The share must answer, unless the pages come from a kept
// copy in a cache that is not down; a cache that is down only costs speed, as every call then
// goes to the share, so it is told but keeps the site ready.
Readiness Decide(const ReadinessInputs& inputs);

}  // namespace tavelin::probe

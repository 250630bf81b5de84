/*
 * Turns the probe outcomes of a store into a damped state, and the states of both stores with the
 * site's phase into one readiness answer.
 */
#include "internal/probe/readiness.h"

#include <algorithm>

namespace tavelin::probe {
namespace {

// Failure texts come from outside; the answer stays one line.
std::string oneLine(std::string text) {
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return text;
}

}  // namespace

void Hysteresis::Note(const Error& outcome) {
  if (!outcome) {
    failures_ = 0;
    state_ = {StoreState::Health::kUp, ""};
    return;
  }
  ++failures_;
  // A store that is up stays up through failures 1 and 2 and goes down on the 3rd; one unknown or
  // already down takes each failure at once, which keeps the error text current.
  bool was_up = state_.health == StoreState::Health::kUp;
  if (!was_up || failures_ >= kFailuresToGoDown) {
    state_ = {StoreState::Health::kDown, oneLine(outcome.Message())};
  }
}

Readiness Decide(const ReadinessInputs& inputs) {
  using Health = StoreState::Health;
  if (inputs.phase == Phase::kDraining) return {false, "shutting down"};
  if (inputs.phase == Phase::kStarting) return {false, "starting"};
  if (inputs.share.health == Health::kUnknown) return {false, "share: not probed yet"};
  // A cache not probed yet does not count as down.
  bool cache_down = inputs.cache && inputs.cache->health == Health::kDown;
  if (inputs.share.health == Health::kDown) {
    if (inputs.kept_copy && inputs.cache && !cache_down) {
      return {true, "ready; share: " + inputs.share.error + "; pages from the kept copy"};
    }
    return {false, "share: " + inputs.share.error};
  }
  if (cache_down) return {true, "ready; cache: " + inputs.cache->error};
  return {true, "ready"};
}

}  // namespace tavelin::probe

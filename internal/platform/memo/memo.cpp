#include "internal/platform/memo/memo.h"

#include "internal/platform/metrics/metrics.h"

namespace tavelin::memo {
namespace {

// A hit and a miss counter per memo.
metrics::Counters<2 * kKeptCount>& counters() {
  static metrics::Counters<2 * kKeptCount> counts;
  return counts;
}

}  // namespace

void CountLookup(Kept kept, bool hit) {
  counters().Add(2 * static_cast<std::size_t>(kept) + (hit ? 0 : 1));
}

Lookups LookupsOf(Kept kept) {
  std::size_t at = 2 * static_cast<std::size_t>(kept);
  return {.hits = counters().Sum(at), .misses = counters().Sum(at + 1)};
}

}  // namespace tavelin::memo

/*
 * Gives each refusal reason its status and label, counts refusals and logs them at a limited rate.
 * Report always adds to the counter, then asks the reason's throttle whether a line is due; if
 * not, the refusal goes into a tally that the next line carries. Counters, table and log state are
 * all indexed by the numeric value of Refusal.
 */
#include "internal/platform/http/refusal.h"

#include <atomic>

#include "internal/platform/log/log.h"
#include "internal/platform/log/throttle.h"
#include "internal/platform/metrics/metrics.h"

namespace tavelin::http {
namespace {

constexpr std::size_t kReasons = static_cast<std::size_t>(Refusal::kCount);

struct Entry {
  int status;
  std::string_view reason;
};
// Must follow the order of Refusal: a swapped pair would still compile and answer with the wrong
// status.
constexpr Entry kEntries[kReasons] = {
    {400, "malformed"},       {400, "ambiguous_framing"}, {400, "bad_host"},
    {400, "bad_target"},      {431, "header_too_large"},  {431, "too_many_fields"},
    {431, "field_too_large"}, {413, "body_too_large"},    {503, "over_budget"},
};

metrics::Counters<kReasons>& Counts() {
  static metrics::Counters<kReasons> counts;
  return counts;
}

// Per reason: a line a second, and the refusals since the last line that went unlogged.
struct Lines {
  log::Throttle throttle;
  std::atomic<std::uint64_t> unlogged{0};
};
Lines lines[kReasons];

}  // namespace

int StatusOf(Refusal refusal) { return kEntries[static_cast<std::size_t>(refusal)].status; }

std::string_view ReasonOf(Refusal refusal) {
  return kEntries[static_cast<std::size_t>(refusal)].reason;
}

void Report(Refusal refusal) {
  auto at = static_cast<std::size_t>(refusal);
  Counts().Add(at);
  Lines& reason = lines[at];
  if (!reason.throttle.Due()) {
    reason.unlogged.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // Reads and clears in one step, so a refusal added meanwhile by another thread is kept for the
  // next line.
  auto unlogged = static_cast<std::int64_t>(reason.unlogged.exchange(0));
  log::Warn("request refused",
            {{"status", StatusOf(refusal)}, {"reason", ReasonOf(refusal)}, {"unlogged", unlogged}});
}

RefusalCounts CountRefusals() {
  RefusalCounts counts{};
  for (std::size_t i = 0; i < kReasons; ++i) counts[i] = Counts().Sum(i);
  return counts;
}

}  // namespace tavelin::http

#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>

namespace tavelin::log {

// Lets one caller through at most once a period, from any thread and without a lock: for lines
// that a flood of the same trouble would otherwise repeat. Periods are whole seconds of the steady
// clock.
class Throttle {
 public:
  explicit Throttle(std::chrono::seconds period = std::chrono::seconds(1))
      : period_(period.count()) {}

  // True for the first call of a period, false for the others in it.
  bool Due() {
    std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    std::int64_t next = next_.load(std::memory_order_relaxed);
    return now >= next &&
           next_.compare_exchange_strong(next, now + period_, std::memory_order_relaxed);
  }

 private:
  std::int64_t period_;
  std::atomic<std::int64_t> next_{std::numeric_limits<std::int64_t>::min()};
};

}  // namespace tavelin::log

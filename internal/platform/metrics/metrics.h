#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Counters that any thread adds to without a lock or a shared cache line, summed when read, and
// their text exposition format for a metrics scraper.
namespace tavelin::metrics {

// The slot of the calling thread in every Counters: threads get slots in turn, and share one only
// when there are more threads than slots.
std::size_t ThreadSlot();

// N counters, one copy per thread slot.
template <std::size_t N>
class Counters {
 public:
  static constexpr std::size_t kSlots = 32;

  void Add(std::size_t i, std::uint64_t n = 1) {
    slots_[ThreadSlot() % kSlots].values[i].fetch_add(n, std::memory_order_relaxed);
  }
  std::uint64_t Sum(std::size_t i) const {
    std::uint64_t sum = 0;
    for (const Slot& slot : slots_) sum += slot.values[i].load(std::memory_order_relaxed);
    return sum;
  }

 private:
  struct alignas(64) Slot {
    std::array<std::atomic<std::uint64_t>, N> values{};
  };
  std::array<Slot, kSlots> slots_{};
};

// "# HELP" and "# TYPE" lines of a metric.
void AppendHeader(std::string& out, std::string_view name, std::string_view type,
                  std::string_view help);
// One sample: the name, labels as written inside the braces (or none) and the value.
void AppendSample(std::string& out, std::string_view name, std::string_view labels, double value);
// A histogram's samples from counts per bucket (not cumulative; the last one above every bound),
// and the sum of what was observed.
void AppendHistogram(std::string& out, std::string_view name, std::span<const double> bounds,
                     std::span<const std::uint64_t> counts, double sum);

}  // namespace tavelin::metrics

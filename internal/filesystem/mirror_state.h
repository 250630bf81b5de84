#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace tavelin::filesystem {

// What a watcher of the share has confirmed, for the stores and pages that rely on it. The
// instances of a site share it through Valkey; here it is read without a lock.
class MirrorState {
 public:
  using Clock = std::chrono::system_clock;

  explicit MirrorState(std::chrono::nanoseconds interval) : interval_(interval) {}

  std::chrono::nanoseconds Interval() const { return interval_; }

  // Changes whenever anything the pages are made of changed.
  std::uint64_t Version() const { return version_.load(std::memory_order_acquire); }
  void SetVersion(std::uint64_t version) { version_.store(version, std::memory_order_release); }

  // The last time the share was looked at whole, and whether that failed.
  void SetConfirmed(Clock::time_point at) {
    confirmed_at_.store(at.time_since_epoch().count(), std::memory_order_relaxed);
  }
  void SetFailing(bool failing) { failing_.store(failing, std::memory_order_relaxed); }

  // An answer made of kept values while the share failed.
  void CountStaleAnswer() const { stale_answers_.fetch_add(1, std::memory_order_relaxed); }
  std::uint64_t StaleAnswers() const { return stale_answers_.load(std::memory_order_relaxed); }

  // The kept values are as the share was a few intervals ago at most.
  bool Confirmed() const { return sinceConfirmed() < kConfirmedFor * interval_; }
  // The share fails to answer, or has not been confirmed for long: pages come from kept values.
  bool Failing() const {
    if (failing_.load(std::memory_order_relaxed)) return true;
    auto confirmed = confirmed_at_.load(std::memory_order_relaxed);
    return confirmed != 0 && sinceConfirmed() > kConfirmedFor * interval_;
  }

 private:
  static constexpr int kConfirmedFor = 5;

  std::chrono::nanoseconds sinceConfirmed() const {
    Clock::time_point at{Clock::duration(confirmed_at_.load(std::memory_order_relaxed))};
    return Clock::now() - at;
  }

  std::chrono::nanoseconds interval_;
  std::atomic<std::uint64_t> version_{0};
  std::atomic<Clock::rep> confirmed_at_{0};
  std::atomic<bool> failing_{false};
  mutable std::atomic<std::uint64_t> stale_answers_{0};
};

}  // namespace tavelin::filesystem

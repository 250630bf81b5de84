#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string_view>

namespace tavelin::memory {

// A limit on bytes held across the whole process, shared by every thread without a lock: a
// holder reserves bytes before it buffers them and releases them when it lets them go, so that a
// burst of large requests is refused instead of growing the heap without bound.
class Budget {
 public:
  explicit Budget(std::size_t limit) : limit_(limit) {}
  Budget(const Budget&) = delete;
  Budget& operator=(const Budget&) = delete;

  // Takes bytes from the budget; false, taking nothing, when they would pass the limit.
  bool TryReserve(std::size_t bytes);
  // Takes bytes even past the limit, for bytes that are held already and cannot be refused;
  // reservations after it are refused until enough is released.
  void Take(std::size_t bytes) { in_use_.fetch_add(bytes, std::memory_order_relaxed); }
  void Release(std::size_t bytes);

  std::size_t InUse() const { return in_use_.load(std::memory_order_relaxed); }
  std::size_t Limit() const { return limit_.load(std::memory_order_relaxed); }
  // For start-up; reservations made before keep counting against the new limit.
  void SetLimit(std::size_t limit) { limit_.store(limit, std::memory_order_relaxed); }

 private:
  std::atomic<std::size_t> limit_;
  std::atomic<std::size_t> in_use_{0};
};

inline constexpr std::size_t kDefaultBufferLimit = std::size_t{512} << 20;

// The process's budget for buffered bytes: requests being read, share answers being read, values
// being written to the cache. kDefaultBufferLimit unless start-up sets another limit.
Budget& Buffers();

// Bytes held from a budget by one owner, given back when it ends. It grows as its buffer does;
// a growth that the budget refuses leaves it as it was.
class Reservation {
 public:
  explicit Reservation(Budget& budget = Buffers()) : budget_(&budget) {}
  ~Reservation() { Reset(); }
  Reservation(Reservation&& other) noexcept;
  Reservation& operator=(Reservation&& other) noexcept;

  // Holds at least bytes in all; false when the budget refused the difference.
  bool GrowTo(std::size_t bytes);
  // Holds at least bytes in all, past the budget's limit if need be (Budget::Take).
  void Hold(std::size_t bytes);
  // Gives back everything held.
  void Reset();
  std::size_t Bytes() const { return bytes_; }

 private:
  Budget* budget_;
  std::size_t bytes_ = 0;
};

// A byte count as settings give it: decimal digits with an optional "KiB", "MiB" or "GiB"
// suffix; nothing when text is anything else or too large.
std::optional<std::size_t> ParseByteSize(std::string_view text);

}  // namespace tavelin::memory

/*
 * Counts bytes against a limit in one atomic, while each owner carries its share in a Reservation.
 * GrowTo and Hold charge only the difference to what the owner already has; Reset, which the
 * destructor and move assignment also run, returns the whole share. The count guards no other
 * data, so relaxed ordering is enough.
 */
#include "internal/platform/memory/budget.h"

#include <limits>
#include <utility>

namespace tavelin::memory {

bool Budget::TryReserve(std::size_t bytes) {
  std::size_t limit = Limit();
  std::size_t used = in_use_.load(std::memory_order_relaxed);
  do {
    // Subtracting instead of adding avoids overflow, and the first test keeps limit - bytes from
    // wrapping. With limit 100, used 90 and bytes 20, 90 > 80 refuses. A failed exchange reloads
    // used, so the test runs again on the new count.
    if (bytes > limit || used > limit - bytes) return false;
  } while (!in_use_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
  return true;
}

void Budget::Release(std::size_t bytes) { in_use_.fetch_sub(bytes, std::memory_order_relaxed); }

Budget& Buffers() {
  static Budget budget(kDefaultBufferLimit);
  return budget;
}

Reservation::Reservation(Reservation&& other) noexcept
    : budget_(other.budget_), bytes_(std::exchange(other.bytes_, 0)) {}

Reservation& Reservation::operator=(Reservation&& other) noexcept {
  if (this != &other) {
    Reset();
    budget_ = other.budget_;
    // The source is left with 0 bytes, so its destructor releases nothing a second time.
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

bool Reservation::GrowTo(std::size_t bytes) {
  if (bytes <= bytes_) return true;
  if (!budget_->TryReserve(bytes - bytes_)) return false;
  bytes_ = bytes;
  return true;
}

void Reservation::Hold(std::size_t bytes) {
  if (bytes <= bytes_) return;
  budget_->Take(bytes - bytes_);
  bytes_ = bytes;
}

// Most owners hold nothing when they let go; the shared count is left alone then, so threads do
// not contend for its cache line.
void Reservation::Reset() {
  if (bytes_ != 0) budget_->Release(std::exchange(bytes_, 0));
}

std::optional<std::size_t> ParseByteSize(std::string_view text) {
  constexpr std::pair<std::string_view, int> kSuffixes[] = {{"KiB", 10}, {"MiB", 20}, {"GiB", 30}};
  int shift = 0;
  for (auto [suffix, bits] : kSuffixes) {
    if (text.ends_with(suffix)) {
      text.remove_suffix(suffix.size());
      shift = bits;
      break;
    }
  }
  // A suffix without digits, such as "KiB", ends here too.
  if (text.empty()) return std::nullopt;
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  std::size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::size_t>(c - '0');
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (value > (kMax >> shift)) return std::nullopt;
  return value << shift;
}

}  // namespace tavelin::memory

#include "internal/platform/log/line_writer.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

namespace tavelin::log {

// A line that found its thread's ring full (or was larger than it), with its bytes right behind
// it in the same allocation.
struct LineWriter::Spilled {
  Spilled* next;
  std::size_t size;
  // Where the ring's tail stood when the line was pushed: ring bytes before it are older.
  std::uint64_t ring_tail;
  char* bytes() { return reinterpret_cast<char*>(this + 1); }
};

// One pushing thread's lines. Positions count every byte ever put in, so tail - head is what
// waits; the bytes sit at position % kRingBytes.
struct LineWriter::Ring {
  // Written by the pushing thread.
  alignas(64) std::atomic<std::uint64_t> tail{0};
  std::atomic<std::uint64_t> pushed{0};  // bytes pushed, into the ring or spilled
  // Once set, the thread's next lines spill too until the writer takes them, to keep their order.
  std::atomic<Spilled*> spilled{nullptr};
  // Written by the writer.
  alignas(64) std::atomic<std::uint64_t> head{0};
  std::atomic<std::uint64_t> written{0};
  alignas(64) std::atomic<bool> owned{true};
  Ring* next = nullptr;
  char bytes[kRingBytes];
};

namespace {

// Writes all of iov, continuing after partial writes; gives up on a hard error.
void WriteAll(int fd, std::vector<iovec>& iov) {
  size_t first = 0;
  while (first < iov.size()) {
    int count = static_cast<int>(std::min<size_t>(iov.size() - first, IOV_MAX));
    ssize_t n = ::writev(fd, &iov[first], count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    auto left = static_cast<size_t>(n);
    while (first < iov.size() && left >= iov[first].iov_len) left -= iov[first++].iov_len;
    if (left > 0) {
      iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
      iov[first].iov_len -= left;
    }
  }
}

// The ring's bytes between two positions, as at most two pieces.
void AppendRingBytes(std::vector<iovec>& iov, char* ring, std::size_t capacity, std::uint64_t from,
                     std::uint64_t to) {
  while (from < to) {
    std::size_t at = from % capacity;
    std::size_t length = std::min<std::uint64_t>(to - from, capacity - at);
    iov.push_back({ring + at, length});
    from += length;
  }
}

}  // namespace

LineWriter::LineWriter(int fd) : fd_(fd) {
  std::thread([this] { Run(); }).detach();
}

LineWriter::Ring* LineWriter::ThisThreadsRing() {
  // A thread hands its rings back when it ends; their waiting lines are still written. A line
  // logged later still, by the destructor of another of the thread's objects, gets none.
  thread_local bool ended = false;
  struct Mine {
    std::vector<std::pair<const LineWriter*, Ring*>> rings;
    ~Mine() {
      for (auto& [writer, ring] : rings) ring->owned.store(false, std::memory_order_release);
      ended = true;
    }
  };
  thread_local Mine mine;
  if (ended) return nullptr;
  for (auto& [writer, ring] : mine.rings) {
    if (writer == this) return ring;
  }
  Ring& ring = ClaimRing();
  mine.rings.emplace_back(this, &ring);
  return &ring;
}

LineWriter::Ring& LineWriter::ClaimRing() {
  for (Ring* ring = rings_.load(std::memory_order_acquire); ring != nullptr; ring = ring->next) {
    bool owned = false;
    if (!ring->owned.load(std::memory_order_relaxed) &&
        ring->owned.compare_exchange_strong(owned, true, std::memory_order_acquire)) {
      return *ring;
    }
  }
  auto* ring = new Ring;
  ring->next = rings_.load(std::memory_order_relaxed);
  while (!rings_.compare_exchange_weak(ring->next, ring, std::memory_order_release,
                                       std::memory_order_relaxed)) {
  }
  return *ring;
}

void LineWriter::Push(std::string_view line) {
  Ring* mine = ThisThreadsRing();
  Ring& ring = mine != nullptr ? *mine : ClaimRing();
  std::uint64_t tail = ring.tail.load(std::memory_order_relaxed);
  std::uint64_t room = kRingBytes - (tail - ring.head.load(std::memory_order_acquire));
  if (ring.spilled.load(std::memory_order_acquire) == nullptr && line.size() <= room) {
    std::size_t at = tail % kRingBytes;
    std::size_t first = std::min(line.size(), kRingBytes - at);
    std::memcpy(ring.bytes + at, line.data(), first);
    std::memcpy(ring.bytes, line.data() + first, line.size() - first);
    ring.tail.store(tail + line.size(), std::memory_order_release);
  } else {
    auto* node = static_cast<Spilled*>(::operator new(sizeof(Spilled) + line.size()));
    node->size = line.size();
    node->ring_tail = tail;
    std::memcpy(node->bytes(), line.data(), line.size());
    node->next = ring.spilled.load(std::memory_order_relaxed);
    while (!ring.spilled.compare_exchange_weak(node->next, node, std::memory_order_release,
                                               std::memory_order_relaxed)) {
    }
  }
  // Sequentially consistent, so that this push and the writer's going to sleep are seen in one
  // order by both sides.
  ring.pushed.store(ring.pushed.load(std::memory_order_relaxed) + line.size());
  if (mine == nullptr) ring.owned.store(false, std::memory_order_release);
  // Only a sleeping writer needs a wake-up; a busy one finds the line on its next round.
  if (sleeping_.load() && sleeping_.exchange(false)) sleeping_.notify_one();
}

void LineWriter::Flush() {
  std::vector<std::pair<const Ring*, std::uint64_t>> targets;
  for (Ring* ring = rings_.load(std::memory_order_acquire); ring != nullptr; ring = ring->next) {
    targets.emplace_back(ring, ring->pushed.load(std::memory_order_acquire));
  }
  for (;;) {
    std::uint64_t round = rounds_.load(std::memory_order_acquire);
    if (std::all_of(targets.begin(), targets.end(), [](const auto& target) {
          return target.first->written.load(std::memory_order_acquire) >= target.second;
        })) {
      return;
    }
    rounds_.wait(round);
  }
}

void LineWriter::Run() {
  for (;;) {
    if (WriteRound()) {
      // Under load, lines that arrive meanwhile go out together a moment later, and the callers
      // need not wake this thread for each of them.
      std::this_thread::sleep_for(kGatherTime);
      continue;
    }
    sleeping_.store(true);
    if (!AnyWaiting()) sleeping_.wait(true);
    sleeping_.store(false);
  }
}

bool LineWriter::AnyWaiting() const {
  for (Ring* ring = rings_.load(std::memory_order_acquire); ring != nullptr; ring = ring->next) {
    if (ring->pushed.load() != ring->written.load(std::memory_order_relaxed)) return true;
  }
  return false;
}

bool LineWriter::WriteRound() {
  iov_.clear();
  spilled_.clear();
  taken_.clear();
  for (Ring* ring = rings_.load(std::memory_order_acquire); ring != nullptr; ring = ring->next) {
    // Spilled lines first: once they are taken, every ring byte older than them is visible too.
    Spilled* newest = ring->spilled.load(std::memory_order_relaxed) == nullptr
                          ? nullptr
                          : ring->spilled.exchange(nullptr, std::memory_order_acquire);
    std::uint64_t head = ring->head.load(std::memory_order_relaxed);
    std::uint64_t tail = ring->tail.load(std::memory_order_acquire);
    std::uint64_t before_spilled = newest != nullptr ? newest->ring_tail : tail;
    std::uint64_t bytes = tail - head;
    AppendRingBytes(iov_, ring->bytes, kRingBytes, head, before_spilled);
    std::size_t first_spilled = spilled_.size();
    for (Spilled* node = newest; node != nullptr; node = node->next) spilled_.push_back(node);
    std::reverse(spilled_.begin() + static_cast<std::ptrdiff_t>(first_spilled), spilled_.end());
    for (std::size_t i = first_spilled; i < spilled_.size(); ++i) {
      iov_.push_back({spilled_[i]->bytes(), spilled_[i]->size});
      bytes += spilled_[i]->size;
    }
    AppendRingBytes(iov_, ring->bytes, kRingBytes, before_spilled, tail);
    if (bytes > 0) taken_.push_back({ring, tail, bytes});
  }
  if (taken_.empty()) return false;
  WriteAll(fd_, iov_);
  for (const Taken& t : taken_) {
    t.ring->head.store(t.tail, std::memory_order_release);
    t.ring->written.store(t.ring->written.load(std::memory_order_relaxed) + t.bytes,
                          std::memory_order_release);
  }
  for (Spilled* node : spilled_) ::operator delete(node);
  rounds_.fetch_add(1, std::memory_order_release);
  rounds_.notify_all();
  return true;
}

}  // namespace tavelin::log

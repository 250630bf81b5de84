#pragma once

#include <sys/uio.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tavelin::log {

// Takes whole lines from any thread without a lock and writes them, in batches, to one file
// descriptor from a thread of its own. Lines go out as soon as they wait; none is split, and the
// lines of one thread keep their order. Lives as long as the process: it is never destroyed.
class LineWriter {
 public:
  explicit LineWriter(int fd);
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Copies line (which ends in a line feed) and queues it; never waits on the descriptor.
  void Push(std::string_view line);
  // Returns once every line pushed before the call is written.
  void Flush();

  // The bytes each pushing thread can queue before its lines spill into allocations of their own.
  static constexpr std::size_t kRingBytes = 32 * 1024;

 private:
  struct Ring;
  struct Spilled;

  Ring* ThisThreadsRing();
  Ring& ClaimRing();
  void Run();
  bool AnyWaiting() const;
  bool WriteRound();

  static constexpr std::chrono::microseconds kGatherTime{500};

  int fd_;
  // Every ring ever made, newest first; a ring whose thread ended is taken over by a new one.
  std::atomic<Ring*> rings_{nullptr};
  std::atomic<bool> sleeping_{false};
  std::atomic<std::uint64_t> rounds_{0};
  // What one round takes from a ring.
  struct Taken {
    Ring* ring;
    std::uint64_t tail;
    std::uint64_t bytes;
  };
  // The writer's own lists, kept between rounds.
  std::vector<iovec> iov_;
  std::vector<Spilled*> spilled_;
  std::vector<Taken> taken_;
};

}  // namespace tavelin::log

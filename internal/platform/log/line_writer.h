#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace tavelin::log {

// Takes whole lines from any thread and writes them, in batches, to one file descriptor from a
// thread of its own. Lines go out as soon as they wait, in the order they came; none is split.
class LineWriter {
 public:
  explicit LineWriter(int fd);
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Copies line (which ends in a line feed) and queues it.
  void Push(std::string_view line);
  // Returns once every line pushed before the call is written.
  void Flush();

 private:
  void Run();
  // Takes the queued lines into writing_; how many they are.
  std::uint64_t TakeQueued();

  static constexpr std::chrono::microseconds kGatherTime{500};
  // A batch buffer grown past this by a burst is let go once it is written.
  static constexpr std::size_t kKeptCapacity = 1 << 20;

  int fd_;
  // Held only to append a line or to swap the buffers: a copy, never an allocation of its own
  // once the buffer has grown.
  std::mutex mutex_;
  std::string queued_;
  std::uint64_t queued_lines_ = 0;
  // The writer thread's own.
  std::string writing_;
  std::atomic<bool> sleeping_{false};
  std::atomic<std::uint64_t> pushed_{0};
  std::atomic<std::uint64_t> written_{0};
};

}  // namespace tavelin::log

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
// descriptor from a thread of its own. Lines go out as soon as they wait; none is split.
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
  // A queued line, its bytes stored right behind it in the same allocation.
  struct Node {
    Node* next;
    std::size_t size;
    char* bytes() { return reinterpret_cast<char*>(this + 1); }
  };

  void Run();
  void WriteBatch(Node* newest_first);

  static constexpr std::chrono::microseconds kGatherTime{500};

  int fd_;
  std::vector<Node*> batch_;
  std::vector<iovec> iov_;
  std::atomic<Node*> head_{nullptr};
  std::atomic<bool> sleeping_{false};
  std::atomic<std::uint64_t> pushed_{0};
  std::atomic<std::uint64_t> written_{0};
};

}  // namespace tavelin::log

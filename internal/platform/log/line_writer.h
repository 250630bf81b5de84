#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace tavelin::log {

// Takes whole lines from any thread without a lock and writes them, in batches, to one file
// descriptor from a thread of its own. Lines go out as soon as they wait; none is split.
class LineWriter {
 public:
  explicit LineWriter(int fd);
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  void Push(std::string line);
  // Returns once every line pushed before the call is written.
  void Flush();

 private:
  struct Node {
    Node* next;
    std::string line;
  };

  void Run();
  void WriteBatch(Node* newest_first);

  static constexpr std::chrono::microseconds kGatherTime{500};

  int fd_;
  std::atomic<Node*> head_{nullptr};
  std::atomic<bool> sleeping_{false};
  std::atomic<std::uint64_t> pushed_{0};
  std::atomic<std::uint64_t> written_{0};
};

}  // namespace tavelin::log

#include "internal/platform/log/line_writer.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>
#include <vector>

namespace tavelin::log {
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

}  // namespace

LineWriter::LineWriter(int fd) : fd_(fd) {
  std::thread([this] { Run(); }).detach();
}

void LineWriter::Push(std::string_view line) {
  auto* node = static_cast<Node*>(::operator new(sizeof(Node) + line.size()));
  node->next = head_.load(std::memory_order_relaxed);
  node->size = line.size();
  std::memcpy(node->bytes(), line.data(), line.size());
  // Sequentially consistent, so that this push and the writer's going to sleep are seen in one
  // order by both sides.
  while (!head_.compare_exchange_weak(node->next, node, std::memory_order_seq_cst,
                                      std::memory_order_relaxed)) {
  }
  pushed_.fetch_add(1, std::memory_order_release);
  // Only a sleeping writer needs a wake-up; a busy one finds the line on its next round.
  if (sleeping_.load() && sleeping_.exchange(false)) sleeping_.notify_one();
}

void LineWriter::Flush() {
  std::uint64_t target = pushed_.load(std::memory_order_acquire);
  for (std::uint64_t done = written_.load(); done < target; done = written_.load()) {
    written_.wait(done);
  }
}

void LineWriter::Run() {
  for (;;) {
    if (Node* batch = head_.exchange(nullptr, std::memory_order_acquire)) {
      WriteBatch(batch);
      // Under load, lines that arrive meanwhile go out together a moment later, and the callers
      // need not wake this thread for each of them.
      std::this_thread::sleep_for(kGatherTime);
      continue;
    }
    sleeping_.store(true);
    if (head_.load() == nullptr) sleeping_.wait(true);
    sleeping_.store(false);
  }
}

void LineWriter::WriteBatch(Node* newest_first) {
  // Only this writer's thread gets here, so the two lists can be kept between batches.
  batch_.clear();
  for (Node* n = newest_first; n != nullptr; n = n->next) batch_.push_back(n);
  iov_.clear();
  for (auto it = batch_.rbegin(); it != batch_.rend(); ++it) {
    iov_.push_back({(*it)->bytes(), (*it)->size});
  }
  WriteAll(fd_, iov_);
  for (Node* n : batch_) ::operator delete(n);
  written_.fetch_add(batch_.size(), std::memory_order_release);
  written_.notify_all();
}

}  // namespace tavelin::log

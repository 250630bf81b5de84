#include "internal/platform/log/line_writer.h"

#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

namespace tavelin::log {
namespace {

// Writes all of bytes, continuing after partial writes; gives up on a hard error.
void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

LineWriter::LineWriter(int fd) : fd_(fd) {
  std::thread([this] { Run(); }).detach();
}

void LineWriter::Push(std::string_view line) {
  {
    std::lock_guard lock(mutex_);
    queued_.append(line);
    ++queued_lines_;
  }
  pushed_.fetch_add(1, std::memory_order_release);
  // Only a sleeping writer needs a wake-up; a busy one finds the line on its next round. The
  // writer says it sleeps before it looks at the queue, so one of the two sees the other.
  if (sleeping_.load() && sleeping_.exchange(false)) sleeping_.notify_one();
}

void LineWriter::Flush() {
  std::uint64_t target = pushed_.load(std::memory_order_acquire);
  for (std::uint64_t done = written_.load(); done < target; done = written_.load()) {
    written_.wait(done);
  }
}

std::uint64_t LineWriter::TakeQueued() {
  writing_.clear();
  std::lock_guard lock(mutex_);
  queued_.swap(writing_);
  return std::exchange(queued_lines_, 0);
}

void LineWriter::Run() {
  for (;;) {
    if (std::uint64_t lines = TakeQueued()) {
      WriteAll(fd_, writing_);
      if (writing_.capacity() > kKeptCapacity) std::string().swap(writing_);
      written_.fetch_add(lines, std::memory_order_release);
      written_.notify_all();
      // Under load, lines that arrive meanwhile go out together a moment later, and the callers
      // need not wake this thread for each of them.
      std::this_thread::sleep_for(kGatherTime);
      continue;
    }
    sleeping_.store(true);
    bool empty;
    {
      std::lock_guard lock(mutex_);
      empty = queued_lines_ == 0;
    }
    if (empty) sleeping_.wait(true);
    sleeping_.store(false);
  }
}

}  // namespace tavelin::log

/*
 * Formats log lines on the calling thread and queues them on one of two process-wide line writers,
 * one for standard error and one for standard output. A line passes the level check, is built in a
 * thread-local buffer and is then pushed, so the descriptor is written elsewhere. Queued lines are
 * flushed at normal exit through atexit handlers. On a terminating signal, a dedicated thread runs
 * the registered hook, flushes both writers and raises the signal again. That thread relies on the
 * signals being blocked before other threads start.
 */
#include "internal/platform/log/log.h"

#include <pthread.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include "internal/platform/clock/clock.h"
#include "internal/platform/log/line_writer.h"
#include "internal/platform/strings/strings.h"

namespace tavelin::log {
namespace {

std::atomic<int> min_level{static_cast<int>(Level::kInfo)};
constexpr size_t kKeptLineCapacity = 64 * 1024;

LineWriter& StderrWriter() {
  // Never destroyed: lines may still arrive while the process exits.
  static LineWriter* writer = [] {
    auto* w = new LineWriter(2);
    // The writer's thread is detached, so lines still queued at a normal exit would be lost
    // without this flush.
    std::atexit([] { StderrWriter().Flush(); });
    return w;
  }();
  return *writer;
}

LineWriter& StdoutWriter() {
  static LineWriter* writer = [] {
    auto* w = new LineWriter(1);
    std::atexit([] { StdoutWriter().Flush(); });
    return w;
  }();
  return *writer;
}

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kDebug:
      return "DEBUG";
    case Level::kInfo:
      return "INFO";
    case Level::kWarn:
      return "WARN";
    case Level::kError:
      return "ERROR";
  }
  return "INFO";
}

}  // namespace

namespace {

void AppendLine(std::string& line, std::chrono::system_clock::time_point when, Level level,
                std::string_view message, Attrs attrs) {
  line += clock::LogStamp(when);
  line += LevelName(level);
  line += ' ';
  line += message;
  for (const Attr& attr : attrs) {
    line += ' ';
    line += attr.key;
    line += '=';
    attr.value.AppendTo(line);
  }
  line += '\n';
}

}  // namespace

std::string FormatLine(std::chrono::system_clock::time_point when, Level level,
                       std::string_view message, Attrs attrs) {
  std::string line;
  AppendLine(line, when, level, message, attrs);
  return line;
}

std::optional<Level> ParseLevel(std::string_view name) {
  for (Level level : {Level::kDebug, Level::kInfo, Level::kWarn, Level::kError}) {
    if (strings::EqualFold(name, LevelName(level))) return level;
  }
  return std::nullopt;
}

void SetLevel(Level level) { min_level.store(static_cast<int>(level), std::memory_order_relaxed); }

// Levels compare as numbers: with the minimum at kInfo (0), kDebug (-4) is dropped and kWarn (4)
// passes.
bool Enabled(Level level) {
  return static_cast<int>(level) >= min_level.load(std::memory_order_relaxed);
}

void Log(Level level, std::string_view message, Attrs attrs) {
  if (!Enabled(level)) return;
  // Formatted into a buffer of the thread's own, so a line costs no allocation of its own here.
  thread_local std::string line;
  line.clear();
  AppendLine(line, std::chrono::system_clock::now(), level, message, attrs);
  // Push copies the bytes, so the buffer can be reused or released right after it.
  StderrWriter().Push(line);
  // One huge line (a hostile request path) must not pin its buffer for the thread's life.
  if (line.capacity() > kKeptLineCapacity) std::string().swap(line);
}

void WriteStdout(std::string_view line) {
  thread_local std::string whole;
  whole.assign(line);
  whole += '\n';
  StdoutWriter().Push(whole);
  if (whole.capacity() > kKeptLineCapacity) std::string().swap(whole);
}

void Flush() {
  StderrWriter().Flush();
  StdoutWriter().Flush();
}

namespace {

std::mutex quiesce_mutex;
std::function<void(int)> quiesce_hook;

void Quiesce(int signal) {
  std::function<void(int)> hook;
  {
    // The hook is copied under the lock and run outside it, so a slow hook does not block
    // BeforeTerminationFlush, and a hook that calls it does not deadlock.
    std::lock_guard lock(quiesce_mutex);
    hook = quiesce_hook;
  }
  if (hook) hook(signal);
}

}  // namespace

void BeforeTerminationFlush(std::function<void(int signal)> quiesce) {
  std::lock_guard lock(quiesce_mutex);
  // Replaces any earlier hook; an empty function leaves none to run.
  quiesce_hook = std::move(quiesce);
}

namespace {

// Signals whose default would end the process, though nothing asks it to end by them.
std::string_view IgnoredName(int signal) {
  switch (signal) {
    case SIGHUP:
      return "SIGHUP";
    case SIGUSR1:
      return "SIGUSR1";
    case SIGUSR2:
      return "SIGUSR2";
  }
  // An empty name tells the waiting thread to end the process, as for SIGTERM and SIGINT.
  return "";
}

}  // namespace

void FlushOnTerminationSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2}) sigaddset(&signals, signal);
  // Blocked before the thread is created, which inherits the mask: sigwait needs the signals
  // blocked, or their default action could end the process first.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals] {
    int received = 0;
    for (;;) {
      if (sigwait(&signals, &received) != 0) continue;
      std::string_view ignored = IgnoredName(received);
      if (ignored.empty()) break;
      Info("signal ignored", {{"signal", ignored}});
    }
    // Must precede the flush, so that lines logged while the hook runs are written too.
    Quiesce(received);
    Flush();
    // Ends the process the way the signal would have.
    std::signal(received, SIG_DFL);
    // raise targets this thread, where the signal is still blocked; unless unblocked it would stay
    // pending and the process would live on.
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, received);
    pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
    std::raise(received);
  }).detach();
}

}  // namespace tavelin::log

#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tavelin::e2e {

// A variable to set (a value) or to remove (no value) in the child's environment.
using EnvChange = std::pair<std::string, std::optional<std::string>>;

// A child process whose standard error (and, when asked, standard output) is collected line by
// line; killed when destroyed, so a failing test never leaves it behind.
class Process {
 public:
  // Runs path with the parent's environment and the given changes; nullptr when it cannot start.
  static std::unique_ptr<Process> Start(const std::string& path, const std::vector<EnvChange>& env);
  // The same with arguments after the program's name; standard output goes to /dev/null unless
  // keep_stdout.
  static std::unique_ptr<Process> Start(const std::string& path,
                                        const std::vector<std::string>& args,
                                        const std::vector<EnvChange>& env,
                                        bool keep_stdout = false);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Stderr line number index (from 0), waiting up to timeout for it to be written.
  std::optional<std::string> Line(size_t index, std::chrono::milliseconds timeout);
  // Index of the first stderr line from index from that matches pattern, waiting up to timeout.
  std::optional<size_t> FindLine(const std::regex& pattern, size_t from,
                                 std::chrono::milliseconds timeout);
  // Every complete stderr line written so far.
  std::vector<std::string> Lines();
  // Index of the first stdout line from index from that matches pattern, waiting up to timeout;
  // with keep_stdout only.
  std::optional<size_t> FindStdoutLine(const std::regex& pattern, size_t from,
                                       std::chrono::milliseconds timeout);
  std::vector<std::string> StdoutLines();
  void Signal(int signal);
  pid_t Pid() const { return pid_; }
  // The exit status (128 + signal when killed), or nothing while it still runs after timeout.
  // Once it is known, every line the process wrote has been read.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout);

 private:
  Process(pid_t pid, int stderr_fd, int stdout_fd);
  void ReadLines(int fd, std::vector<std::string>& lines, bool& read_all);
  std::optional<size_t> Find(const std::vector<std::string>& lines, const std::regex& pattern,
                             size_t from, std::chrono::milliseconds timeout);

  pid_t pid_;
  int stderr_fd_;
  int stdout_fd_;
  std::optional<int> status_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::vector<std::string> stdout_lines_;
  bool read_all_ = false;
  bool stdout_read_all_ = false;
  std::thread reader_;
  std::thread stdout_reader_;
};

}  // namespace tavelin::e2e

/*
 * Starts a program with a changed environment and collects what it writes, so that a test can wait
 * for a line or for its end. One thread for each kept stream splits the output into lines; these
 * and the end-of-stream flags are shared under mutex_, and changed_ wakes those who wait. status_
 * is set once the child has been reaped, and from then on its pid is no longer used. status_ is
 * not under the mutex, so Signal, WaitExit and the destructor belong on one thread.
 */
#include "tests/e2e/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace tavelin::e2e {
namespace {

// Cuts at the first equals sign, so "A=b=c" gives "A".
std::string Name(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// Inherited entries whose name is among the changes are dropped first and those with a value are
// added at the end, so a change replaces the old entry instead of standing beside it. A change
// without a value removes the variable.
std::vector<std::string> ChildEnvironment(const std::vector<EnvChange>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    bool changed = std::any_of(changes.begin(), changes.end(),
                               [&](const EnvChange& c) { return c.first == Name(entry); });
    if (!changed) env.push_back(std::move(entry));
  }
  for (const auto& [name, value] : changes) {
    if (value) env.push_back(name + "=" + *value);
  }
  return env;
}

// Follows the shell: exit code 3 stays 3, and a child ended by SIGKILL, signal 9, gives 137.
int DecodeStatus(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

std::unique_ptr<Process> Process::Start(const std::string& path,
                                        const std::vector<EnvChange>& env) {
  return Start(path, {}, env);
}

std::unique_ptr<Process> Process::Start(const std::string& path,
                                        const std::vector<std::string>& args,
                                        const std::vector<EnvChange>& env, bool keep_stdout) {
  int fds[2];
  int out_fds[2] = {-1, -1};
  // Close-on-exec, so that a later child does not hold this pipe open.
  if (pipe2(fds, O_CLOEXEC) != 0) return nullptr;
  if (keep_stdout && pipe2(out_fds, O_CLOEXEC) != 0) {
    close(fds[0]);
    close(fds[1]);
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Unless kept, /dev/null keeps a full pipe of page lines from ever stalling the server.
  if (keep_stdout) {
    posix_spawn_file_actions_adddup2(&actions, out_fds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  // The copy made by dup2 does not carry the close-on-exec flag, so the child keeps descriptor 2
  // while the pipe's own ends are closed in it.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  std::vector<std::string> entries = ChildEnvironment(env);
  // These pointers lead into the strings of entries, which is therefore complete before the first
  // is taken and stays unchanged until the spawn. The same holds for words and argv.
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> words = {path};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The child has its own copy. If the parent kept this end open, the reader would not see the end
  // of the stream and the destructor would hang in join.
  close(fds[1]);
  if (keep_stdout) close(out_fds[1]);
  if (rc != 0) {
    close(fds[0]);
    if (keep_stdout) close(out_fds[0]);
    return nullptr;
  }
  // Without a kept stdout the last descriptor is -1, by which the constructor knows that there is
  // nothing to read.
  return std::unique_ptr<Process>(new Process(pid, fds[0], out_fds[0]));
}

// The reader thread starts while the members are still being set up, in the order of their
// declaration, so all that ReadLines uses must be declared ahead of reader_. Without a stdout its
// flag starts out true, or WaitExit would wait for a stream that does not exist.
Process::Process(pid_t pid, int stderr_fd, int stdout_fd)
    : pid_(pid),
      stderr_fd_(stderr_fd),
      stdout_fd_(stdout_fd),
      stdout_read_all_(stdout_fd < 0),
      reader_([this] { ReadLines(stderr_fd_, lines_, read_all_); }) {
  if (stdout_fd_ >= 0) {
    stdout_reader_ =
        std::thread([this] { ReadLines(stdout_fd_, stdout_lines_, stdout_read_all_); });
  }
}

// A child not yet reaped is killed and waited for, which leaves no zombie and closes its end of
// the pipes. The threads are joined before the descriptors are closed, so that none reads from a
// number already given to another file.
Process::~Process() {
  if (!status_) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  reader_.join();
  close(stderr_fd_);
  if (stdout_reader_.joinable()) stdout_reader_.join();
  if (stdout_fd_ >= 0) close(stdout_fd_);
}

// After the child has been reaped its pid may belong to another process, so no signal is sent
// then.
void Process::Signal(int signal) {
  if (!status_) kill(pid_, signal);
}

void Process::ReadLines(int fd, std::vector<std::string>& lines, bool& read_all) {
  // Holds the start of a line until its newline arrives: "ab\ncd" adds "ab" and keeps "cd". Text
  // with no newline after it is not added when the stream ends.
  std::string partial;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    partial.append(buffer, static_cast<size_t>(n));
    std::lock_guard lock(mutex_);
    for (size_t end; (end = partial.find('\n')) != std::string::npos;) {
      lines.push_back(partial.substr(0, end));
      partial.erase(0, end + 1);
    }
    changed_.notify_all();
  }
  // The flag is set under the lock, so a waiter cannot miss it between its check and going to
  // sleep.
  std::lock_guard lock(mutex_);
  read_all = true;
  changed_.notify_all();
}

// The index counts from the first line of stderr. Returns a copy, or nothing if the line has not
// come in time.
std::optional<std::string> Process::Line(size_t index, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, timeout, [&] { return lines_.size() > index; })) return {};
  return lines_[index];
}

std::optional<size_t> Process::FindLine(const std::regex& pattern, size_t from,
                                        std::chrono::milliseconds timeout) {
  return Find(lines_, pattern, from, timeout);
}

std::optional<size_t> Process::FindStdoutLine(const std::regex& pattern, size_t from,
                                              std::chrono::milliseconds timeout) {
  return Find(stdout_lines_, pattern, from, timeout);
}

std::optional<size_t> Process::Find(const std::vector<std::string>& lines,
                                    const std::regex& pattern, size_t from,
                                    std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::optional<size_t> found;
  // The wait moves from itself forward, so a line already tested is not tested again at the next
  // wake-up. With a timeout of 0 the lines present are still searched once.
  changed_.wait_for(lock, timeout, [&] {
    for (; from < lines.size(); ++from) {
      if (std::regex_search(lines[from], pattern)) return (found = from).has_value();
    }
    return false;
  });
  return found;
}

// A copy, since the reader may add lines, and so move the vector's storage, as soon as the lock is
// released.
std::vector<std::string> Process::Lines() {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> Process::StdoutLines() {
  std::lock_guard lock(mutex_);
  return stdout_lines_;
}

// Asks every 10 ms without blocking, and at least once even with a timeout of 0. The result is
// kept, so later calls return it at once; nothing is returned while the child still runs at the
// deadline.
std::optional<int> Process::WaitExit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!status_) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = DecodeStatus(status);
      // Its last lines may still be in the pipe: read them (a child it left holding the pipe
      // delays this by a few seconds at most).
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, std::chrono::seconds(5),
                        [&] { return read_all_ && stdout_read_all_; });
    } else if (std::chrono::steady_clock::now() >= deadline) {
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return status_;
}

}  // namespace tavelin::e2e

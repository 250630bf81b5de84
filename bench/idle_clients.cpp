// Holds many idle keep-alive connections to a server on 127.0.0.1 so that
// scripts/bench can read the server's memory while they are open.
//
// Usage: idle_clients PORT COUNT PATH
//
// Each connection sends "GET PATH" once and reads the whole 200 answer, then
// stays open and silent. When all are open it prints "ready COUNT"; a line or
// EOF on stdin closes them all, and it prints "closed dropped=D", where D is
// the number the server closed (or wrote to) while they were idle.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelin::bench {
namespace {

// Few connects in flight at once, so no listen backlog overflows.
constexpr int kInFlight = 128;
// One deadline for opening all the connections together, not for each of them.
constexpr auto kOpenDeadline = std::chrono::seconds(120);
// Takes the place of a connection index in the epoll data. Indices start at 0, so -1 cannot be
// one, and it survives the casts to uint64_t and back.
constexpr int kStdin = -1;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "idle_clients: %s\n", what.c_str());
  std::exit(1);
}

[[noreturn]] void failErrno(const std::string& what) { fail(what + ": " + std::strerror(errno)); }

// A connection only moves forward through these states, and handle() reads an epoll event by the
// current one. The watched events change along with it: EPOLLOUT, then EPOLLIN, then EPOLLIN with
// EPOLLRDHUP, then none.
enum class State { kConnecting, kReading, kIdle, kDropped };

struct Connection {
  int fd = -1;
  State state = State::kConnecting;
  std::string answer;
};

// The whole text must be a number: "80" gives 80, while "", "80x", "+80" and "-1" give nothing.
// Zero passes, so callers that cannot use it check for it themselves.
std::optional<long> parseNumber(std::string_view text) {
  long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (lower(text[i]) != lower(prefix[i])) return false;
  }
  return true;
}

// The searched name begins with the CRLF of the line before, so it matches only at the start of a
// line and "X-Content-Length" is passed over. The first match decides: if its value is no number,
// later lines are not tried.
std::optional<long> contentLength(std::string_view header) {
  constexpr std::string_view kName = "\r\ncontent-length:";
  for (size_t at = header.find("\r\n"); at != std::string_view::npos;
       at = header.find("\r\n", at + 2)) {
    std::string_view rest = header.substr(at);
    if (!startsWithNoCase(rest, kName)) continue;
    rest.remove_prefix(kName.size());
    rest = rest.substr(0, rest.find("\r\n"));
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
    return parseNumber(rest);
  }
  return std::nullopt;
}

enum class Answer { kIncomplete, kComplete };

// Fails on anything but one whole 200 answer with a Content-Length.
Answer checkAnswer(const std::string& answer) {
  size_t end = answer.find("\r\n\r\n");
  if (end == std::string::npos) {
    if (answer.size() > 64 * 1024) fail("answer header over 64 KiB");
    return Answer::kIncomplete;
  }
  // Keeps the CRLF that ends the last field but not the blank line, so every field line ends the
  // same way.
  std::string_view header(answer.data(), end + 2);
  if (!header.starts_with("HTTP/1.1 200 ")) {
    fail("answer is not 200: " + std::string(header.substr(0, header.find("\r\n"))));
  }
  auto length = contentLength(header);
  if (!length) fail("answer without a valid Content-Length");
  // With the blank line found at 100 and a Content-Length of 20, the answer is whole at 124 bytes:
  // 123 means read on, 125 is an error, because one request can bring only one answer.
  size_t whole = end + 4 + static_cast<size_t>(*length);
  if (answer.size() > whole) fail("more bytes than the answer holds");
  return answer.size() == whole ? Answer::kComplete : Answer::kIncomplete;
}

// A process may raise its soft limit up to the hard one without privileges. The 16 spare
// descriptors cover the standard streams, the epoll descriptor and the like, so 10000 connections
// need a limit of 10016.
void raiseDescriptorLimit(long count) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) failErrno("getrlimit");
  limit.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) failErrno("setrlimit");
  if (static_cast<long>(limit.rlim_cur) < count + 16) {
    fail("descriptor limit " + std::to_string(limit.rlim_cur) + " is too low for " +
         std::to_string(count) + " connections");
  }
}

// Runs all connections from one thread over one epoll descriptor. Call OpenAll, HoldIdle and
// CloseAll once each, in that order. The vector gets its full size in the constructor, and a
// connection's index in it is what epoll hands back.
class Clients {
 public:
  Clients(int port, long count, std::string request)
      : request_(std::move(request)), connections_(count), epoll_(epoll_create1(EPOLL_CLOEXEC)) {
    if (epoll_ < 0) failErrno("epoll_create1");
    address_.sin_family = AF_INET;
    address_.sin_port = htons(static_cast<uint16_t>(port));
    address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }

  // Tops up the connects whenever answers make room: of 1000 connections the first pass starts
  // 128, and each answer then lets one more start. Connections that are already idle stay watched
  // meanwhile, so a drop in this phase counts too.
  void OpenAll() {
    auto deadline = std::chrono::steady_clock::now() + kOpenDeadline;
    while (answered_ < static_cast<long>(connections_.size())) {
      while (started_ < static_cast<long>(connections_.size()) &&
             started_ - answered_ < kInFlight) {
        start(started_++);
      }
      if (std::chrono::steady_clock::now() > deadline) {
        fail("only " + std::to_string(answered_) + " connections answered in time");
      }
      // Waits at most a second, so the deadline is checked even when no socket reports anything.
      poll(1000);
    }
  }

  // Until a line or EOF arrives on stdin.
  void HoldIdle() {
    // Watched only from here on, but a line that came earlier is still unread and ends the wait at
    // once. Epoll refuses regular files, so stdin has to be something like a pipe or a terminal.
    watch(STDIN_FILENO, EPOLL_CTL_ADD, EPOLLIN, kStdin);
    while (!stdin_ready_) poll(-1);
  }

  // Counts the drops that poll() has recorded; the sockets themselves are not looked at again.
  long CloseAll() {
    long dropped = 0;
    for (auto& c : connections_) {
      if (c.state == State::kDropped) ++dropped;
      close(c.fd);
      c.fd = -1;
    }
    return dropped;
  }

 private:
  void watch(int fd, int op, uint32_t events, long index) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = static_cast<uint64_t>(index);
    if (epoll_ctl(epoll_, op, fd, &event) != 0) failErrno("epoll_ctl");
  }

  void start(long index) {
    Connection& c = connections_[index];
    c.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c.fd < 0) failErrno("socket");
    // A non-blocking connect normally reports EINPROGRESS. One that succeeds at once takes the
    // same path, since its socket is writable and EPOLLOUT fires.
    if (connect(c.fd, reinterpret_cast<sockaddr*>(&address_), sizeof address_) != 0 &&
        errno != EINPROGRESS) {
      failErrno("connect");
    }
    watch(c.fd, EPOLL_CTL_ADD, EPOLLOUT, index);
  }

  // Handles up to 256 events; others stay pending for the next call. A timeout of -1 waits without
  // limit, and an interrupted wait returns -1, which skips the loop.
  void poll(int timeout_ms) {
    epoll_event events[256];
    int n = epoll_wait(epoll_, events, std::size(events), timeout_ms);
    if (n < 0 && errno != EINTR) failErrno("epoll_wait");
    for (int i = 0; i < n; ++i) {
      long index = static_cast<long>(events[i].data.u64);
      if (index == kStdin) {
        stdin_ready_ = true;
      } else {
        handle(index);
      }
    }
  }

  void handle(long index) {
    Connection& c = connections_[index];
    switch (c.state) {
      case State::kConnecting:
        sendRequest(index);
        break;
      case State::kReading:
        readAnswer(index);
        break;
      case State::kIdle:
        drop(index);
        break;
      case State::kDropped:
        break;
    }
  }

  void sendRequest(long index) {
    Connection& c = connections_[index];
    int error = 0;
    socklen_t size = sizeof error;
    // Writable means that the connect has ended, not that it succeeded; SO_ERROR tells which.
    if (getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) failErrno("getsockopt");
    if (error != 0) fail(std::string("connect: ") + std::strerror(error));
    // A fresh socket's send buffer takes the few bytes whole.
    ssize_t sent = send(c.fd, request_.data(), request_.size(), MSG_NOSIGNAL);
    if (sent != static_cast<ssize_t>(request_.size())) failErrno("send");
    c.state = State::kReading;
    // EPOLLOUT must go, because a connected socket is nearly always writable and would wake every
    // poll.
    watch(c.fd, EPOLL_CTL_MOD, EPOLLIN, index);
  }

  void readAnswer(long index) {
    Connection& c = connections_[index];
    char buffer[16 * 1024];
    // One read per event is enough: epoll is level-triggered here and reports the socket again
    // while bytes remain.
    ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n < 0) failErrno("recv");
    if (n == 0) fail("server closed a connection before answering");
    c.answer.append(buffer, static_cast<size_t>(n));
    if (checkAnswer(c.answer) == Answer::kIncomplete) return;
    // Swapping with an empty string gives the buffer back, where clear() would keep its capacity
    // for every idle connection.
    std::string().swap(c.answer);
    c.state = State::kIdle;
    ++answered_;
    watch(c.fd, EPOLL_CTL_MOD, EPOLLIN | EPOLLRDHUP, index);
  }

  // Anything from an idle connection (bytes, FIN, reset) means it is not idle any more.
  void drop(long index) {
    Connection& c = connections_[index];
    c.state = State::kDropped;
    // Without this the unread bytes or the FIN would be reported again on every wait and HoldIdle
    // would spin. The descriptor stays open until CloseAll.
    if (epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr) != 0) failErrno("epoll_ctl");
  }

  std::string request_;
  std::vector<Connection> connections_;
  int epoll_;
  sockaddr_in address_{};
  long started_ = 0;
  // Never above started_, and not lowered when a connection drops, so the difference is the number
  // still connecting or reading.
  long answered_ = 0;
  bool stdin_ready_ = false;
};

int run(int argc, char** argv) {
  if (argc != 4) fail("usage: idle_clients PORT COUNT PATH");
  auto port = parseNumber(argv[1]);
  auto count = parseNumber(argv[2]);
  std::string_view path = argv[3];
  // The upper bound keeps the later cast to 16 bits exact; 65536 would turn into 0.
  if (!port || *port == 0 || *port > 65535) fail("not a port: " + std::string(argv[1]));
  if (!count || *count == 0) fail("not a positive count: " + std::string(argv[2]));
  // A space or line break would end the path early inside the request line.
  if (!path.starts_with('/') || path.find_first_of(" \r\n") != std::string_view::npos) {
    fail("not a request path: " + std::string(path));
  }
  raiseDescriptorLimit(*count);

  Clients clients(static_cast<int>(*port), *count,
                  "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  clients.OpenAll();
  std::printf("ready %ld\n", *count);
  // Output to a pipe is buffered, so without the flush the reader would not see "ready" while this
  // process waits.
  std::fflush(stdout);
  clients.HoldIdle();
  long dropped = clients.CloseAll();
  std::printf("closed dropped=%ld\n", dropped);
  std::fflush(stdout);
  return 0;
}

}  // namespace
}  // namespace tavelin::bench

int main(int argc, char** argv) { return tavelin::bench::run(argc, argv); }

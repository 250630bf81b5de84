/*
 * A small HTTP client on loopback sockets for tests that decide the exact bytes they send.
 * Received bytes gather in buffer_, and the reading methods cut off its front only what belongs to
 * the response they return, so answers that arrive together come out one by one. A call to Send or
 * Read fixes one deadline at its start, which its waits then share. Failures come back as false or
 * an empty optional, without the cause.
 */
#include "tests/e2e/http_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace tavelin::e2e {
namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// Waits until fd is ready for events or the deadline passes.
bool WaitReady(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Worked out anew in each round, so an interrupted poll does not start the full wait again.
    // Less than a millisecond left rounds down to 0 and counts as passed.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    int rc = poll(&p, 1, static_cast<int>(left.count()));
    // Also reached when poll reports an error or a hang-up; the caller's next send or recv then
    // tells which it is.
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return false;
  }
}

// The whole text must be a number that fits: "12" gives 12, while "", "12a", "-5" and an
// overflowing value give nothing.
std::optional<size_t> ParseSize(std::string_view text) {
  size_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return {};
  return value;
}

// Status line and header fields of a head that ends with the blank line.
std::optional<Response> ParseHead(std::string_view head) {
  Response response;
  size_t eol = head.find("\r\n");
  std::string_view status_line = head.substr(0, eol);
  // 12 is the nine characters of "HTTP/1.1 " plus a three-digit status: in "HTTP/1.1 200 OK" the
  // digits start at 9.
  if (!status_line.starts_with("HTTP/1.1 ") || status_line.size() < 12) return {};
  auto status = ParseSize(status_line.substr(9, 3));
  if (!status) return {};
  response.status = static_cast<int>(*status);
  for (size_t start = eol + 2; start < head.size();) {
    // Always found, because the caller passes the head up to and including its blank line.
    size_t end = head.find("\r\n", start);
    std::string_view line = head.substr(start, end - start);
    start = end + 2;
    if (line.empty()) break;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return {};
    std::string_view value = line.substr(colon + 1);
    while (value.starts_with(' ')) value.remove_prefix(1);
    response.headers.emplace_back(line.substr(0, colon), value);
  }
  return response;
}

}  // namespace

std::optional<std::string> Response::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // The lengths are compared first, since strncasecmp looks at no more than name.size()
    // characters and would otherwise take a longer key for a match.
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) {
      return value;
    }
  }
  return {};
}

uint16_t FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel choose a free port; getsockname then tells which one. If either call
  // fails, the result stays 0.
  sockaddr_in addr = Loopback(0);
  socklen_t size = sizeof addr;
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

std::string RequestText(std::string_view method, std::string_view target,
                        std::string_view headers) {
  std::string text;
  text.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: e2e\r\n");
  return text.append(headers).append("\r\n");
}

Connection::Connection(uint16_t port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = Loopback(port);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd_);
    fd_ = -1;
    return;
  }
  // Set only after connecting, so that connect can simply block. From here on send and recv return
  // EAGAIN instead of waiting, and WaitReady keeps the deadline.
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

Connection::~Connection() {
  if (fd_ >= 0) close(fd_);
}

bool Connection::Send(std::string_view data, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; a SIGPIPE would end the
    // whole test program. The call may take only part of the data, hence the loop.
    ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return false;
    } else if (!WaitReady(fd_, POLLOUT, deadline)) {
      return false;
    }
  }
  return true;
}

// Tries to receive before it waits, so bytes that have already arrived are taken even when the
// deadline has passed. An error such as a reset counts as closed.
Connection::Fill Connection::FillBuffer(Clock::time_point deadline) {
  for (;;) {
    char chunk[16384];
    ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n > 0) {
      buffer_.append(chunk, static_cast<size_t>(n));
      return Fill::kData;
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) return Fill::kClosed;
    if (!WaitReady(fd_, POLLIN, deadline)) return Fill::kTimeout;
  }
}

// May receive more than size; the surplus stays in buffer_ for the next read.
bool Connection::FillTo(size_t size, Clock::time_point deadline) {
  while (buffer_.size() < size) {
    if (FillBuffer(deadline) != Fill::kData) return false;
  }
  return true;
}

std::optional<Response> Connection::Read(bool head, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  std::optional<Response> response = ReadHead(deadline);
  if (!response || head || response->status == 204 || response->status == 304) return response;
  std::optional<std::string> body = ReadBody(*response, deadline);
  if (!body) return {};
  response->body = std::move(*body);
  return response;
}

std::optional<Response> Connection::ReadHead(Clock::time_point deadline) {
  size_t end;
  // Searches the whole buffer again after a receive, because the four bytes of the blank line may
  // be split between two of them.
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (FillBuffer(deadline) != Fill::kData) return {};
  }
  std::optional<Response> response = ParseHead(std::string_view(buffer_).substr(0, end + 4));
  buffer_.erase(0, end + 4);
  return response;
}

std::optional<std::string> Connection::ReadBody(const Response& response,
                                                Clock::time_point deadline) {
  std::optional<std::string> length = response.Header("Content-Length");
  // Without a length the body ends where the connection does.
  if (!length) return ReadToClose(deadline);
  std::optional<size_t> size = ParseSize(*length);
  if (!size || !FillTo(*size, deadline)) return {};
  // With 30 bytes buffered and a length of 24, the last 6 stay as the start of the next response.
  std::string body = buffer_.substr(0, *size);
  buffer_.erase(0, *size);
  return body;
}

std::optional<std::string> Connection::ReadUntilClosed(std::chrono::milliseconds timeout) {
  return ReadToClose(Clock::now() + timeout);
}

std::optional<std::string> Connection::ReadToClose(Clock::time_point deadline) {
  for (;;) {
    Fill fill = FillBuffer(deadline);
    if (fill == Fill::kTimeout) return {};
    // Includes bytes left over from earlier reads. After a time-out they remain in buffer_
    // instead.
    if (fill == Fill::kClosed) return std::exchange(buffer_, {});
  }
}

std::optional<Response> Exchange(uint16_t port, std::string_view request, bool head) {
  Connection connection(port);
  if (!connection.Connected() || !connection.Send(request)) return {};
  return connection.Read(head);
}

}  // namespace tavelin::e2e

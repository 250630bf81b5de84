#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavelin::e2e {

using std::chrono_literals::operator""ms;
using std::chrono_literals::operator""s;

struct Response {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first value of the header name (any case), or nothing.
  std::optional<std::string> Header(std::string_view name) const;
};

// A port of 127.0.0.1 that nothing listened on a moment ago.
uint16_t FreePort();

// "<method> <target> HTTP/1.1" with a Host header, the extra header lines (each ending in CRLF)
// and the blank line.
std::string RequestText(std::string_view method, std::string_view target,
                        std::string_view headers = "");

// One client connection to 127.0.0.1; every wait is bounded by its time-out.
class Connection {
 public:
  explicit Connection(uint16_t port);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool Connected() const { return fd_ >= 0; }
  // False when the bytes could not all be sent in time.
  bool Send(std::string_view data, std::chrono::milliseconds timeout = 10s);
  // The next response; a HEAD response has no body. Nothing on a close, time-out or bad answer.
  std::optional<Response> Read(bool head = false, std::chrono::milliseconds timeout = 5s);
  // The bytes received until the peer closed, or nothing if it is still open after timeout.
  std::optional<std::string> ReadUntilClosed(std::chrono::milliseconds timeout);

 private:
  enum class Fill { kData, kClosed, kTimeout };
  std::optional<Response> ReadHead(std::chrono::steady_clock::time_point deadline);
  std::optional<std::string> ReadBody(const Response& response,
                                      std::chrono::steady_clock::time_point deadline);
  Fill FillBuffer(std::chrono::steady_clock::time_point deadline);
  bool FillTo(size_t size, std::chrono::steady_clock::time_point deadline);
  std::optional<std::string> ReadToClose(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::string buffer_;  // received, not yet returned
};

// Sends request on a new connection and reads one response.
std::optional<Response> Exchange(uint16_t port, std::string_view request, bool head = false);

}  // namespace tavelin::e2e

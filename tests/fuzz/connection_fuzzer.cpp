// Bytes from a client as one connection: pipelined requests, bodies of either framing with chunk
// extensions and trailers, refusals at every limit (the framing's bytes, the fields, one field's
// bytes, the body). What the server answers must not depend on how the bytes arrive: the same
// bytes sent at once and in pieces of any sizes (with the handler waiting between requests) give
// the same answers, but for the dates, the interim "100 Continue" that only a pause after a header
// asks for, and which of its faults a refused request is refused for.
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/platform/http/connection.h"
#include "pieces.h"

namespace {

namespace asio = boost::asio;
using namespace tavelin;

void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// Answers with what it was asked, after giving the loop a turn, so that the bytes of the next
// request are held across a wait.
asio::awaitable<void> Echo(http::ResponseWriter& w, http::Request& r) {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  std::string text = r.Method() + " " + r.URL().path + "\n";
  for (const auto& [name, value] : r.Header()) {
    text.append(name).append(": ").append(value).append("\n");
  }
  text += "\n" + r.Body();
  w.Write(text);
}

const http::ServerOptions& Options() {
  static const http::ServerOptions kOptions = [] {
    http::ServerOptions o;
    o.handler = Echo;
    o.limits = {.header_bytes = 2048, .body_bytes = 2048, .fields = 8, .field_bytes = 256};
    return o;
  }();
  return kOptions;
}

// The answers to input, sent in pieces whose sizes come from steps, cycled (all at once when
// steps is empty); the peer's side is closed after the last piece.
std::string Converse(std::string_view input, std::string_view steps) {
  int fds[2];
  check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) == 0,
        "no socket pair");
  http::Loop loop;
  asio::ip::tcp::socket server(loop.io);
  server.assign(asio::ip::tcp::v4(), fds[0]);
  asio::co_spawn(loop.io, http::ServeConnection(loop, std::move(server), Options()),
                 asio::detached);
  std::string answers;
  auto settle = [&] {
    do {
      char buffer[65536];
      ssize_t n;
      while ((n = ::recv(fds[1], buffer, sizeof buffer, 0)) > 0) answers.append(buffer, n);
    } while (loop.io.poll() > 0);
  };
  for (std::string_view piece : fuzz::Pieces(input, steps)) {
    // A server that closed early takes no more; what it answered is still read.
    (void)::send(fds[1], piece.data(), piece.size(), MSG_NOSIGNAL);
    settle();
  }
  ::shutdown(fds[1], SHUT_WR);
  for (int turns = 0; !loop.io.stopped(); ++turns) {
    check(turns < 100'000, "the connection did not end after the peer closed");
    settle();
  }
  settle();
  ::close(fds[1]);
  return answers;
}

// answers without what differs by timing alone. A request that breaks more than one rule (a
// malformed header over the limit) may be refused for either, depending on what had arrived when
// the first rule broke; it is refused either way, and nothing after it is answered.
std::string Comparable(std::string answers) {
  if (std::size_t refusal = answers.find("HTTP/1.1 4"); refusal != std::string::npos) {
    answers.replace(refusal, std::string::npos, "refused");
  }
  const std::string continue_line = "HTTP/1.1 100 Continue\r\n";
  for (std::size_t at; (at = answers.find(continue_line)) != std::string::npos;) {
    std::size_t end = answers.find("\r\n\r\n", at);
    answers.erase(at, end == std::string::npos ? std::string::npos : end + 4 - at);
  }
  for (std::size_t at = 0; (at = answers.find("\r\nDate: ", at)) != std::string::npos;) {
    std::size_t end = answers.find("\r\n", at + 2);
    answers.replace(at, end - at, "\r\nDate: -");
    at += 2;
  }
  return answers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  fuzz::CutInput cut(data, size);
  std::string whole = Comparable(Converse(cut.stream, ""));
  std::string pieces = Comparable(Converse(cut.stream, cut.steps));
  if (whole != pieces) {
    std::fprintf(stderr, "at once:\n%s\nin pieces:\n%s\n", whole.c_str(), pieces.c_str());
    check(false, "the answers depend on how the request bytes arrived");
  }
  return 0;
}

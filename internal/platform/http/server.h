#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "internal/platform/errors/errors.h"
#include "internal/platform/http/handler.h"
#include "internal/platform/http/static_mirror.h"

namespace tavelin::http {

struct ServerOptions {
  std::int64_t port = 8080;  // on every local address; outside 0-65535 the listen fails
  Handler handler;
  // From the first byte of a request until it is read whole.
  std::chrono::milliseconds read_timeout{10'000};
  // From the end of the request header until the response is written whole.
  std::chrono::milliseconds write_timeout{30'000};
  // Between requests on a keep-alive connection.
  std::chrono::milliseconds idle_timeout{60'000};
  std::size_t max_header_bytes = 1 << 20;
  std::size_t max_body_bytes = 1 << 20;
  // Static bodies of at least sendfile_threshold bytes that lie in the mirror go out with
  // sendfile from the program's file; smaller ones are copied along with the header in one write.
  // CPU time per request on loopback, both ways alternating: 15 KiB even or slightly ahead with
  // sendfile, 32 and 51 KiB 15-35 % ahead; copying into the socket is what costs (a copy into
  // freshly allocated socket pages), sendfile only takes references to page-cache pages.
  std::shared_ptr<const StaticMirror> mirror;
  std::size_t sendfile_threshold = 12 * 1024;
};

// An HTTP/1.1 server: one event loop and one listening socket (SO_REUSEPORT) per CPU the process
// may run on, each connection served by one coroutine on its loop.
class Server {
 public:
  explicit Server(ServerOptions options) : options_(std::move(options)) {}

  // ":" and the port: the address the server listens on.
  std::string Addr() const { return ":" + std::to_string(options_.port); }
  // Binds and serves; returns only with the error that stopped it.
  Error ListenAndServe();

 private:
  ServerOptions options_;
};

}  // namespace tavelin::http

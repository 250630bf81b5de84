#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/errors/errors.h"
#include "internal/platform/http/handler.h"
#include "internal/platform/http/headers.h"
#include "internal/platform/http/request_limits.h"
#include "internal/platform/http/static_mirror.h"

namespace tavelin::http {

struct Loop;

// One answer as it left, for an access log. The views last only as long as the call that gets it.
struct AnswerRecord {
  // The connection's peer, an IPv4 address as such even on a dual-stack socket.
  std::string_view peer;
  // As the request line gave them; empty when it was not read.
  std::string_view method;
  std::string_view target;
  unsigned version = 11;
  int status = 0;
  // Body bytes written to the socket.
  std::uint64_t body_bytes = 0;
  // From the request's first byte on the connection's turn to the answer written.
  std::chrono::nanoseconds duration{0};
  // Null when the header was not read whole.
  const Headers* header = nullptr;
  std::uint8_t route_kind = 0;
};

struct ServerOptions {
  // 0 asks the system for a free port, which every loop then shares; outside 0-65535 the listen
  // fails.
  std::int64_t port = 8080;
  // An IP address to listen on; empty for every local address.
  std::string host;
  // Event loops; 0 for one per CPU the process may run on.
  int loops = 0;
  Handler handler;
  // From the first byte of a request until it is read whole.
  std::chrono::milliseconds read_timeout{10'000};
  // From the end of the request header until the response is written whole.
  std::chrono::milliseconds write_timeout{30'000};
  // Between requests on a keep-alive connection.
  std::chrono::milliseconds idle_timeout{60'000};
  // How long a closing connection still reads what the peer sends, so that the peer sees the last
  // answer instead of a reset.
  std::chrono::milliseconds linger{1'000};
  RequestLimits limits;
  // Static bodies of at least sendfile_threshold bytes that lie in the mirror go out with
  // sendfile from it; smaller ones are copied along with the header in one write. CPU time per
  // request on loopback, both ways alternating, the mirror on a huge page: the copy is 2-3 %
  // cheaper at 15 KiB, where handing the socket page references costs more than copying bytes that
  // stay in the CPU's cache; at 22 KiB sendfile is 8 % cheaper, at 51 KiB 7 %.
  std::shared_ptr<const StaticMirror> mirror;
  std::size_t sendfile_threshold = 16 * 1024;
  // Called on the loop's thread after every answer, refusals too; none costs nothing.
  std::function<void(const AnswerRecord&)> on_answer;
};

// An HTTP/1.1 server: event loops with one listening socket each (SO_REUSEPORT, one port), each
// connection served by one coroutine on its loop.
class Server {
 public:
  explicit Server(ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The host, ":" and the port: the one bound once Listen succeeded, else the one asked for.
  std::string Addr() const;
  // Opens every loop's listening socket.
  Error Listen();
  // The port listened on, once Listen succeeded.
  std::uint16_t Port() const { return bound_port_; }
  // Serves on threads of the server's own; returns at once.
  void Start();
  // Closes the listening sockets and every connection and ends the loops; returns once none runs.
  // Not from a loop's own thread.
  void Stop();
  // Closes the listening sockets and every connection that waits for a request, and returns once
  // every loop has (or at deadline): a connection made after it is refused. The requests being
  // served go on; their answers say "Connection: close". Once only; not from a loop's own thread.
  void StopAccepting(std::chrono::steady_clock::time_point deadline);
  // Stops accepting unless that was done, lets the requests being served finish, and returns once
  // no connection is open or at deadline. The loops go on until Stop.
  void Drain(std::chrono::steady_clock::time_point deadline);
  // Connections open now, on every loop.
  std::size_t OpenConnections() const;

 private:
  // Runs action on every loop's thread, without waiting for it.
  void OnEveryLoop(std::function<void(Loop&)> action);

  ServerOptions options_;
  std::uint16_t bound_port_ = 0;
  std::vector<std::unique_ptr<Loop>> loops_;
  std::vector<std::thread> threads_;
  std::atomic<int> running_{0};
  bool accepting_stopped_ = false;
};

}  // namespace tavelin::http

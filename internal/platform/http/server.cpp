/*
 * Runs the event loops, one thread each, and accepts connections on them. Listen creates the loops
 * with their sockets, and Start then spawns the accept and tick coroutines and the threads, so
 * Listen has to come first. Accept hands each connection to a coroutine of its own on the same
 * loop. Stop, StopAccepting and Drain come from other threads and reach a loop only by posting to
 * it; the caller learns of progress through atomics.
 */
#include "internal/platform/http/server.h"

#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "internal/platform/http/connection.h"
#include "internal/platform/http/loop.h"
#include "internal/platform/log/log.h"
#include "internal/platform/strings/strings.h"

namespace tavelin::http {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Checks done every step until it holds or deadline has passed.
template <typename Done>
void WaitUntil(Done done, std::chrono::steady_clock::time_point deadline,
               std::chrono::milliseconds step) {
  while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(step);
}
// Makes an awaited operation return its error code beside the result instead of throwing, so
// Accept can handle failures inside its loop.
constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);
using ReusePort = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;
// A failing accept (out of descriptors, say) is retried this often and logged at most this often.
constexpr auto kAcceptRetry = std::chrono::milliseconds(10);
constexpr auto kAcceptLogEvery = std::chrono::seconds(1);

// The system's wording of a socket error, lower case as the other error texts are.
std::string Describe(const boost::system::error_code& ec) {
  std::string text = ec.message();
  if (!text.empty()) text[0] = strings::ToLower(text[0]);
  return text;
}

// Opens and binds a socket, and listens only if share_port is set. An empty host means every
// address: IPv6 is tried first, and IPv4 alone if no such socket can be opened.
Result<std::unique_ptr<tcp::acceptor>> OpenAcceptor(asio::io_context& io, const std::string& host,
                                                    unsigned short port, const std::string& addr,
                                                    bool share_port) {
  auto acceptor = std::make_unique<tcp::acceptor>(io);
  boost::system::error_code ec;
  tcp::endpoint endpoint(tcp::v6(), port);
  if (!host.empty()) {
    asio::ip::address ip = asio::ip::make_address(host, ec);
    if (ec) return errors::New("listen tcp " + addr + ": invalid address");
    endpoint = tcp::endpoint(ip, port);
    acceptor->open(endpoint.protocol(), ec);
  } else if (acceptor->open(tcp::v6(), ec); ec) {
    endpoint = tcp::endpoint(tcp::v4(), port);
    ec.clear();
    acceptor->open(tcp::v4(), ec);
  } else {
    // Lets the one IPv6 socket take IPv4 connections too.
    acceptor->set_option(asio::ip::v6_only(false), ec);
  }
  if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  // Has to be set before bind, or the second loop could not bind the same port.
  if (!ec && share_port) acceptor->set_option(ReusePort(true), ec);
  if (ec) return errors::New("listen tcp " + addr + ": socket: " + Describe(ec));
  if (acceptor->bind(endpoint, ec); ec) {
    return errors::New("listen tcp " + addr + ": bind: " + Describe(ec));
  }
  // Without sharing, the caller only wants to know whether the port can be bound, so the socket
  // never listens.
  if (!share_port) return acceptor;
  if (acceptor->listen(4096, ec); ec) {
    return errors::New("listen tcp " + addr + ": listen: " + Describe(ec));
  }
  return acceptor;
}

int UsableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Respects the affinity mask: a process pinned to 2 of 16 CPUs gets 2 loops. The fallback may
  // report 0, hence the minimum of 1.
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

asio::awaitable<void> Accept(Loop& loop, const ServerOptions& options) {
  asio::steady_timer retry(loop.io);
  // Set one interval back so that the first failure is logged at once.
  Clock::time_point logged_at = Clock::now() - kAcceptLogEvery;
  for (;;) {
    // Whether the acceptor is still open is checked before ec, so that the abort caused by closing
    // it is neither logged nor retried.
    auto [ec, socket] = co_await loop.acceptor->async_accept(kUseTuple);
    // Closed by a drain or a stop.
    if (!loop.acceptor->is_open()) co_return;
    if (ec) {
      // Connections wait in the backlog until descriptors or memory are free again.
      if (Clock::now() - logged_at >= kAcceptLogEvery) {
        log::Error("could not accept connection", {{"err", Describe(ec)}});
        logged_at = Clock::now();
      }
      // Without this pause an accept that fails at once would spin the loop.
      retry.expires_after(kAcceptRetry);
      co_await retry.async_wait(kUseTuple);
      continue;
    }
    ReserveDescriptorState(loop);
    boost::system::error_code ignored;
    // A failure here costs only latency, so the connection is served regardless.
    socket.set_option(tcp::no_delay(true), ignored);
    // Detached, so the next accept does not wait for this connection to end.
    asio::co_spawn(loop.io, ServeConnection(loop, std::move(socket), options), asio::detached);
  }
}

}  // namespace

Server::Server(ServerOptions options) : options_(std::move(options)) {}

Server::~Server() {
  // Has to precede the joins: the threads return only once their loops are stopped.
  Stop();
  for (auto& thread : threads_) thread.join();
}

std::string Server::Addr() const {
  std::string port = ":" + std::to_string(bound_port_ != 0 ? bound_port_ : options_.port);
  // An IPv6 host is bracketed to set its colons apart from the port's: "::1" gives "[::1]:8080",
  // while an empty host gives ":8080".
  if (options_.host.find(':') != std::string::npos) return "[" + options_.host + "]" + port;
  return options_.host + port;
}

Error Server::Listen() {
  std::string addr = Addr();
  // Checked before the cast below, which would turn 70000 into 4464.
  if (options_.port < 0 || options_.port > 65535) {
    return errors::New("listen tcp: address " + std::to_string(options_.port) + ": invalid port");
  }
  auto port = static_cast<unsigned short>(options_.port);
  if (port != 0) {
    // The listening sockets share the port among themselves; binding once without sharing first
    // makes a port that anything else (another copy of this server too) holds an error.
    asio::io_context probe_io;
    auto probe = OpenAcceptor(probe_io, options_.host, port, addr, false);
    if (!probe.ok()) return probe.error();
  }
  for (int i = 0, n = options_.loops > 0 ? options_.loops : UsableCpus(); i < n; ++i) {
    auto loop = std::make_unique<Loop>();
    auto acceptor = OpenAcceptor(loop->io, options_.host, port, addr, true);
    if (!acceptor.ok()) return acceptor.error();
    loop->acceptor = std::move(acceptor).value();
    // A port the system chose is the one the other loops share.
    port = loop->acceptor->local_endpoint().port();
    loops_.push_back(std::move(loop));
  }
  // Set last, so a Listen that failed on some loop leaves Port at 0.
  bound_port_ = port;
  return {};
}

void Server::Start() {
  for (auto& loop : loops_) {
    // Both coroutines are queued before the thread starts; a loop without work would return from
    // run at once.
    asio::co_spawn(loop->io, Accept(*loop, options_), asio::detached);
    asio::co_spawn(loop->io, Tick(*loop), asio::detached);
    // Counted here and not in the thread, so that a Stop right after Start waits for threads that
    // have not begun to run.
    running_.fetch_add(1);
    threads_.emplace_back([this, &io = loop->io] {
      io.run();
      running_.fetch_sub(1);
      running_.notify_all();
    });
  }
}

void Server::OnEveryLoop(std::function<void(Loop&)> action) {
  // Each loop gets its own copy of action, run on the loop's single thread and so never alongside
  // its other handlers. A loop that is not running leaves it queued.
  for (auto& loop : loops_) asio::post(loop->io, [action, &l = *loop] { action(l); });
}

void Server::Stop() {
  OnEveryLoop([](Loop& loop) {
    CloseAll(loop);
    loop.io.stop();
  });
  // The wait ends when the count differs from n, so it is read again until it is 0. If Start was
  // never called, or the loops have ended already, this returns at once.
  for (int n = running_.load(); n > 0; n = running_.load()) running_.wait(n);
}

void Server::StopAccepting(std::chrono::steady_clock::time_point deadline) {
  // Lets Drain follow an earlier StopAccepting without a second round.
  if (std::exchange(accepting_stopped_, true)) return;
  // Shared with the loops, which may still count after a deadline ended the wait here.
  auto begun = std::make_shared<std::atomic<std::size_t>>(0);
  OnEveryLoop([begun](Loop& loop) {
    BeginDrain(loop);
    begun->fetch_add(1);
  });
  // If the loops are not running, nothing counts up and this lasts until the deadline.
  WaitUntil([&] { return begun->load() == loops_.size(); }, deadline, std::chrono::milliseconds(1));
}

void Server::Drain(std::chrono::steady_clock::time_point deadline) {
  StopAccepting(deadline);
  // Uses the same deadline as the step before, so both waits together stay within it.
  WaitUntil([this] { return OpenConnections() == 0; }, deadline, std::chrono::milliseconds(5));
}

std::size_t Server::OpenConnections() const {
  std::size_t open = 0;
  // The loops are read one after another while connections come and go, so the sum is a momentary
  // estimate.
  for (const auto& loop : loops_) open += loop->open.load(std::memory_order_relaxed);
  return open;
}

}  // namespace tavelin::http

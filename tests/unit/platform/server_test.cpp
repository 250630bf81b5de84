#include "internal/platform/http/server.h"

#include <gtest/gtest.h>
#include <link.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "internal/platform/memory/budget.h"
#include "tests/e2e/http_client.h"

namespace tavelin::http {
namespace {

using e2e::Connection;
using e2e::RequestText;
using std::chrono_literals::operator""ms;
using std::chrono_literals::operator""s;
using Clock = std::chrono::steady_clock;

// How long a test waits for what a working server does at once; a broken one fails the test.
constexpr auto kWaitAtMost = 5s;

void WritePath(ResponseWriter& w, Request& r) {
  w.Header().Set("Content-Type", "text/plain");
  w.Write(r.URL().path);
}

// Answers with the request's path as plain text.
Handler EchoPath() {
  return [](ResponseWriter& w, Request& r) {
    WritePath(w, r);
    return Done();
  };
}

// Whether done came to hold within kWaitAtMost, looking every millisecond.
template <typename Done>
bool Eventually(Done done) {
  for (Clock::time_point deadline = Clock::now() + kWaitAtMost; !done();) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Holds the requests for "/held" in their handler until the test releases them, so that the test
// knows a request is under way for as long as it needs; answers every request with its path.
class Gate {
 public:
  Handler AsHandler() {
    return [this](ResponseWriter& w, Request& r) -> boost::asio::awaitable<void> {
      if (r.URL().path == "/held") {
        const int ticket = Arrive();
        // Polled, not blocked on: the handler runs on the loop's thread. Bounded, so that a test
        // that never releases it still ends.
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
        for (Clock::time_point until = Clock::now() + 10s;
             released_.load() < ticket && Clock::now() < until;) {
          timer.expires_after(1ms);
          co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        }
      }
      WritePath(w, r);
    };
  }

  // Whether n requests for "/held" in all have reached the handler within kWaitAtMost.
  bool AwaitArrivals(int n) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, kWaitAtMost, [&] { return arrivals_ >= n; });
  }

  // Lets every request that arrived so far go on; later ones are held again.
  void Release() {
    std::lock_guard lock(mutex_);
    released_.store(arrivals_);
  }

 private:
  int Arrive() {
    std::lock_guard lock(mutex_);
    ++arrivals_;
    arrived_.notify_all();
    return arrivals_;
  }

  std::mutex mutex_;
  std::condition_variable arrived_;
  int arrivals_ = 0;
  std::atomic<int> released_{0};
};

// A server on a free port of 127.0.0.1, serving until the test ends.
std::unique_ptr<Server> Serve(ServerOptions options) {
  options.port = 0;
  options.host = "127.0.0.1";
  if (!options.handler) options.handler = EchoPath();
  if (options.loops == 0) options.loops = 1;
  // The test's clients do not close their side.
  options.linger = 50ms;
  auto server = std::make_unique<Server>(std::move(options));
  if (Error err = server->Listen()) {
    ADD_FAILURE() << err.Message();
    return nullptr;
  }
  server->Start();
  return server;
}

TEST(Server, EveryLoopAcceptsOnTheOnePortTheSystemChose) {
  std::mutex mutex;
  std::set<std::thread::id> threads;
  ServerOptions options;
  options.loops = 2;
  options.handler = [&](ResponseWriter&, Request&) {
    std::lock_guard lock(mutex);
    threads.insert(std::this_thread::get_id());
    return Done();
  };
  auto server = Serve(std::move(options));
  ASSERT_TRUE(server);
  ASSERT_NE(server->Port(), 0);
  // The kernel spreads connections over the sockets by their addresses: 64 of them reach both
  // loops unless one loop listens elsewhere.
  for (int i = 0; i < 64; ++i) {
    auto response = e2e::Exchange(server->Port(), RequestText("GET", "/"));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
  }
  EXPECT_EQ(threads.size(), 2u);
}

TEST(Server, ListenFailsOnAPortInUse) {
  auto first = Serve({});
  ASSERT_TRUE(first);
  ServerOptions options;
  options.host = "127.0.0.1";
  options.port = first->Port();
  options.handler = EchoPath();
  Server second(std::move(options));
  Error err = second.Listen();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "listen tcp 127.0.0.1:" + std::to_string(first->Port()) +
                               ": bind: address already in use");
}

TEST(Server, StopClosesTheListenerAndEveryConnection) {
  Gate gate;
  ServerOptions options;
  options.handler = gate.AsHandler();
  auto server = Serve(std::move(options));
  ASSERT_TRUE(server);
  Connection idle(server->Port());
  ASSERT_TRUE(idle.Send(RequestText("GET", "/a")));
  ASSERT_TRUE(idle.Read());
  Connection busy(server->Port());
  ASSERT_TRUE(busy.Send(RequestText("GET", "/held")));
  ASSERT_TRUE(gate.AwaitArrivals(1));
  server->Stop();
  EXPECT_EQ(idle.ReadUntilClosed(2s), "");
  EXPECT_EQ(busy.ReadUntilClosed(2s), "");
  EXPECT_FALSE(Connection(server->Port()).Connected());
}

TEST(Server, DrainAnswersTheRequestsUnderWayAndClosesTheRest) {
  Gate gate;
  ServerOptions options;
  options.handler = gate.AsHandler();
  auto server = Serve(std::move(options));
  ASSERT_TRUE(server);
  Connection idle(server->Port());
  ASSERT_TRUE(idle.Send(RequestText("GET", "/a")));
  ASSERT_TRUE(idle.Read());
  Connection silent(server->Port());
  Connection busy(server->Port());
  ASSERT_TRUE(busy.Send(RequestText("GET", "/held")));
  ASSERT_TRUE(gate.AwaitArrivals(1));
  ASSERT_TRUE(Eventually([&] { return server->OpenConnections() == 3; }));
  // The drain has begun once it closed the connections that wait; only then does the request
  // under way end, so that its answer is one of the drain's.
  auto closed = std::async(std::launch::async, [&] {
    std::pair rests{idle.ReadUntilClosed(kWaitAtMost), silent.ReadUntilClosed(kWaitAtMost)};
    gate.Release();
    return rests;
  });
  server->Drain(Clock::now() + 5s);
  EXPECT_EQ(server->OpenConnections(), 0u);
  auto [idle_rest, silent_rest] = closed.get();
  EXPECT_EQ(idle_rest, "");
  EXPECT_EQ(silent_rest, "");
  auto response = busy.Read();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "/held");
  EXPECT_EQ(response->Header("Connection"), "close");
  EXPECT_EQ(busy.ReadUntilClosed(1s), "");
  EXPECT_FALSE(Connection(server->Port()).Connected());
}

TEST(Server, DrainEndsAtItsDeadline) {
  Gate gate;
  ServerOptions options;
  options.handler = gate.AsHandler();
  auto server = Serve(std::move(options));
  ASSERT_TRUE(server);
  Connection stuck(server->Port());
  ASSERT_TRUE(stuck.Send(RequestText("GET", "/held")));
  ASSERT_TRUE(gate.AwaitArrivals(1));
  server->Drain(Clock::now() + 100ms);
  EXPECT_EQ(server->OpenConnections(), 1u);
  server->Stop();
  EXPECT_EQ(stuck.ReadUntilClosed(2s), "");
}

// The largest read-only part of this program as it lies in memory: bytes that are in the program's
// file, as the embedded files are, and that the mirror can therefore serve.
std::string_view LargestReadOnlySegment() {
  std::string_view largest;
  auto visit = [](dl_phdr_info* info, std::size_t, void* data) {
    auto& found = *static_cast<std::string_view*>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
      const ElfW(Phdr)& header = info->dlpi_phdr[i];
      if (header.p_type != PT_LOAD || (header.p_flags & PF_W) || header.p_filesz <= found.size()) {
        continue;
      }
      found = {reinterpret_cast<const char*>(info->dlpi_addr + header.p_vaddr), header.p_filesz};
    }
    return 1;
  };
  dl_iterate_phdr(visit, &largest);
  return largest;
}

// A handler that waits ten seconds, then answers 503; began is set as it starts, ended receives how
// its wait ended.
Handler WaitingLong(std::promise<void>& began, std::promise<boost::system::error_code>& ended) {
  return Cancellable([&](ResponseWriter& w, Request&) -> boost::asio::awaitable<void> {
    began.set_value();
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 10s);
    auto [ec] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    ended.set_value(ec);
    w.WriteHeader(503);
  });
}

// What a request waits for is cancelled when its visitor goes, and early enough before its write
// deadline for the answer to still go out.
TEST(Server, ACancellableRequestStopsWaitingWhenItsVisitorGoesOrItsTimeRunsOut) {
  for (bool visitor_goes : {true, false}) {
    SCOPED_TRACE(visitor_goes ? "visitor goes" : "time runs out");
    std::promise<void> began;
    std::promise<boost::system::error_code> ended;
    ServerOptions options;
    options.handler = WaitingLong(began, ended);
    // Its last sixth, 500 ms, holds two of the ticks that cancel.
    options.write_timeout = 3000ms;
    auto server = Serve(std::move(options));
    ASSERT_TRUE(server);
    auto visitor = std::make_unique<Connection>(server->Port());
    ASSERT_TRUE(visitor->Send(RequestText("GET", "/")));
    if (visitor_goes) {
      ASSERT_EQ(began.get_future().wait_for(kWaitAtMost), std::future_status::ready);
      visitor.reset();
    }
    auto outcome = ended.get_future();
    ASSERT_EQ(outcome.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(outcome.get(), boost::asio::error::operation_aborted);
    if (visitor_goes) continue;
    auto response = visitor->Read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 503);
  }
}

// Bodies from the mirror go out with sendfile, from where they start in it, also when the socket
// takes only part of them at a time.
TEST(Server, MirroredBodiesGoOutWithSendfileWhole) {
  const std::string_view file = LargestReadOnlySegment();
  ASSERT_GT(file.size(), 200'000u);
  const std::string_view regions[] = {file};
  auto mirror = StaticMirror::Create(regions);
  ASSERT_TRUE(mirror.ok()) << mirror.error().Message();
  ServerOptions options;
  options.mirror = std::move(mirror).value();
  options.sendfile_threshold = 0;
  options.handler = [file](ResponseWriter& w, Request& r) {
    std::string_view body = file;
    if (r.URL().path == "/slice") body = body.substr(1000, 70'000);
    w.WriteStatic(body);
    return Done();
  };
  auto server = Serve(std::move(options));
  ASSERT_TRUE(server);
  Connection connection(server->Port());
  for (auto [target, want] : {std::pair{"/whole", std::string_view(file)},
                              std::pair{"/slice", std::string_view(file).substr(1000, 70'000)}}) {
    SCOPED_TRACE(target);
    ASSERT_TRUE(connection.Send(RequestText("GET", target)));
    auto response = connection.Read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->Header("Content-Length"), std::to_string(want.size()));
    EXPECT_TRUE(response->body == want);
  }
  ASSERT_TRUE(connection.Send(RequestText("HEAD", "/whole")));
  auto head = connection.Read(/*head=*/true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->Header("Content-Length"), std::to_string(file.size()));
  ASSERT_TRUE(connection.Send(RequestText("GET", "/slice")));
  EXPECT_TRUE(connection.Read()) << "the HEAD answer carried a body";
}

// When the server cut the connection, counted from when the request began, and what it sent
// after that.
struct Cut {
  std::chrono::duration<double> after{-1};
  std::string answered;
};

constexpr auto kReadTimeout = 300ms;
constexpr auto kLongTimeout = 5s;
// The ticker looks at deadlines four times a second.
constexpr auto kCutSlack = 1s;

Cut AwaitCut(Connection& connection, Clock::time_point began) {
  if (auto rest = connection.ReadUntilClosed(kLongTimeout)) return {Clock::now() - began, *rest};
  return {};
}

// Sends data every 100 ms until the server closes the connection.
Cut Drip(Connection& connection, Clock::time_point began, std::string_view data) {
  while (Clock::now() - began < kLongTimeout) {
    if (auto rest = connection.ReadUntilClosed(100ms)) return {Clock::now() - began, *rest};
    connection.Send(data);
  }
  return {};
}

Cut PartialHeader(uint16_t port) {
  Connection connection(port);
  Clock::time_point began = Clock::now();
  connection.Send("GET / HTTP/1.1\r\nHost: t\r\n");
  return AwaitCut(connection, began);
}

Cut MissingBody(uint16_t port) {
  Connection connection(port);
  Clock::time_point began = Clock::now();
  connection.Send(RequestText("POST", "/", "Content-Length: 10\r\n") + "abc");
  return AwaitCut(connection, began);
}

// The deadline is for the whole request, not for each read.
Cut DrippedHeader(uint16_t port) {
  Connection connection(port);
  Clock::time_point began = Clock::now();
  connection.Send("GET / HTTP/1.1\r\nX-Slow: ");
  return Drip(connection, began, "a");
}

// The time of a later request counts from its first byte, not from the connection's start.
Cut PartialSecondRequest(uint16_t port) {
  Connection connection(port);
  connection.Send(RequestText("GET", "/"));
  if (!connection.Read()) return {};
  std::this_thread::sleep_for(2 * kReadTimeout);
  Clock::time_point began = Clock::now();
  connection.Send("GET / HTTP/1.1\r\n");
  return AwaitCut(connection, began);
}

// A request that begins in the packet that ends the one before is read under the read time-out,
// not under the write time-out of the answer before it.
Cut PipelinedSecondRequest(uint16_t port) {
  Connection connection(port);
  Clock::time_point began = Clock::now();
  connection.Send(RequestText("GET", "/") + "GET / HTTP/1.1\r\n");
  if (!connection.Read()) return {};
  return Drip(connection, began, "X");
}

TEST(Server, SlowClientIsCutOffWithoutAnswerOnceItsReadTimeoutPassed) {
  ServerOptions options;
  options.read_timeout = kReadTimeout;
  options.write_timeout = kLongTimeout;
  options.idle_timeout = kLongTimeout;
  auto server = Serve(std::move(options));
  ASSERT_TRUE(server);
  const std::pair<std::string_view, std::function<Cut(uint16_t)>> cases[] = {
      {"partial header", PartialHeader},
      {"missing body", MissingBody},
      {"dripped header", DrippedHeader},
      {"partial second request", PartialSecondRequest},
      {"pipelined second request", PipelinedSecondRequest},
  };
  std::vector<std::future<Cut>> cuts;
  for (const auto& [name, run] : cases) {
    cuts.push_back(std::async(std::launch::async, run, server->Port()));
  }
  for (size_t i = 0; i < cuts.size(); ++i) {
    SCOPED_TRACE(cases[i].first);
    Cut cut = cuts[i].get();
    EXPECT_GE(cut.after, kReadTimeout);
    EXPECT_LE(cut.after, kReadTimeout + kCutSlack);
    EXPECT_EQ(cut.answered, "");
  }
}

TEST(Server, IdleConnectionIsClosedOnceItsIdleTimeoutPassed) {
  constexpr auto kIdle = 200ms;
  ServerOptions options;
  options.read_timeout = kLongTimeout;
  options.idle_timeout = kIdle;
  auto server = Serve(std::move(options));
  ASSERT_TRUE(server);
  Connection connection(server->Port());
  // Before the server's idle time begins.
  Clock::time_point idle_from = Clock::now();
  ASSERT_TRUE(connection.Send(RequestText("GET", "/")));
  ASSERT_TRUE(connection.Read());
  Cut cut = AwaitCut(connection, idle_from);
  EXPECT_GE(cut.after, kIdle);
  EXPECT_LE(cut.after, kIdle + kCutSlack);
  EXPECT_EQ(cut.answered, "");
}

TEST(Server, IdleConnectionServesARequestArrivingInPieces) {
  memory::Budget& buffers = memory::Buffers();
  const std::size_t held_before = buffers.InUse();
  auto server = Serve({});
  ASSERT_TRUE(server);
  Connection connection(server->Port());
  ASSERT_TRUE(connection.Send(RequestText("GET", "/first")));
  // Once its answer is written whole, the connection gives its buffer up and waits.
  ASSERT_TRUE(connection.Read());
  std::string request = RequestText("GET", "/second");
  ASSERT_TRUE(connection.Send(request.substr(0, 10)));
  // The server took the first piece alone and holds it while it waits for the rest.
  ASSERT_TRUE(Eventually([&] { return buffers.InUse() > held_before; }));
  ASSERT_TRUE(connection.Send(request.substr(10)));
  auto response = connection.Read();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "/second");
}

// A connection waits for its next request without asking the kernel once it read the socket dry,
// so bytes that came while it was busy, and bytes left over from a full receive, must still be
// seen.
TEST(Server, RequestsThatArriveWhileTheConnectionIsBusyAreAnswered) {
  Gate gate;
  ServerOptions options;
  options.handler = gate.AsHandler();
  auto server = Serve(std::move(options));
  ASSERT_TRUE(server);
  const std::string big_body(150'000, 'b');
  const std::pair<std::string_view, std::string> cases[] = {
      {"small request", RequestText("GET", "/after")},
      {"request larger than a receive",
       RequestText("POST", "/after",
                   "Content-Length: " + std::to_string(big_body.size()) + "\r\n") +
           big_body},
  };
  int held = 0;
  for (const auto& [name, second] : cases) {
    SCOPED_TRACE(name);
    Connection connection(server->Port());
    ASSERT_TRUE(connection.Send(RequestText("GET", "/held")));
    // The first request was received whole and its handler waits.
    ASSERT_TRUE(gate.AwaitArrivals(++held));
    // Loopback queues all of it while the server reads nothing.
    ASSERT_TRUE(connection.Send(second));
    gate.Release();
    for (std::string_view path : {"/held", "/after"}) {
      auto response = connection.Read(false, 2s);
      ASSERT_TRUE(response) << "no answer for " << path;
      EXPECT_EQ(response->body, path);
    }
  }
}

}  // namespace
}  // namespace tavelin::http

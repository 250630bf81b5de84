#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <regex>
#include <thread>
#include <vector>

#include "tests/e2e/server.h"
#include "tests/fixtures/hostile/hostile_share.h"

namespace tavelin::e2e {
namespace {

// Every request answered before the signal has its log line, and the process still ends by the
// signal.
TEST(Termination, SignalEndsTheProcessAfterTheAnsweredRequestsAreLogged) {
  constexpr int kRequests = 300;
  for (auto [signal, status] : {std::pair{SIGTERM, 143}, std::pair{SIGINT, 130}}) {
    SCOPED_TRACE(signal);
    auto server = StartServer();
    ASSERT_TRUE(server);
    Connection connection(server->port);
    std::string requests;
    for (int i = 0; i < kRequests; ++i) requests += RequestText("GET", "/robots.txt");
    ASSERT_TRUE(connection.Send(requests));
    for (int i = 0; i < kRequests; ++i) ASSERT_TRUE(connection.Read()) << i;
    server->process->Signal(signal);
    EXPECT_EQ(server->process->WaitExit(10s), status);
    std::regex line = LogLine("INFO request method=GET path=/robots.txt duration=", ".+");
    size_t found = 0;
    for (std::optional<size_t> at = 0; found < kRequests; ++found) {
      at = server->process->FindLine(line, *at + (found ? 1 : 0), kLineTimeout);
      if (!at) break;
    }
    EXPECT_EQ(found, kRequests);
  }
}

// With a grace, SIGTERM closes the listener and lets every request sent before it be answered
// and logged; readiness says so meanwhile, and the process still ends by the signal.
TEST(Termination, GraceAnswersEveryRequestSentBeforeTheSignal) {
  constexpr int kClients = 8;
  uint16_t admin = FreePort();
  auto server =
      StartServer({{"SHUTDOWN_GRACE", "1s"}, {"ADMIN_ADDR", "127.0.0.1:" + std::to_string(admin)}});
  ASSERT_TRUE(server);
  // A request that never arrives whole keeps the drain going until the grace is over.
  Connection stuck(server->port);
  ASSERT_TRUE(stuck.Send("GET /robots.txt HTTP/1.1\r\n"));
  std::atomic<bool> signalled{false};
  std::atomic<int> answered{0};
  std::atomic<int> unanswered_before_signal{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      Connection connection(server->port);
      for (;;) {
        bool sent = connection.Send(RequestText("GET", "/robots.txt"));
        // Read after the send returned: a request it counts as early was whole at the server
        // before the signal.
        bool before_signal = !signalled.load();
        auto response = sent ? connection.Read() : std::nullopt;
        if (!response) {
          if (before_signal) ++unanswered_before_signal;
          return;
        }
        ++answered;
        if (response->Header("Connection") == "close") return;
      }
    });
  }
  std::this_thread::sleep_for(300ms);
  signalled = true;
  server->process->Signal(SIGTERM);
  ASSERT_TRUE(server->process->FindLine(LogLine("INFO draining grace=1s"), 0, kLineTimeout));
  EXPECT_FALSE(Connection(server->port).Connected()) << "a new connection was accepted";
  auto ready = Exchange(admin, RequestText("GET", "/readyz"));
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->status, 503);
  EXPECT_EQ(ready->body, "shutting down\n");
  for (auto& client : clients) client.join();
  EXPECT_EQ(server->process->WaitExit(10s), 143);
  EXPECT_EQ(unanswered_before_signal, 0);
  EXPECT_GT(answered, 0);
  std::regex line = LogLine("INFO request method=GET path=/robots.txt duration=", ".+");
  int logged = 0;
  for (const std::string& l : server->process->Lines()) logged += std::regex_match(l, line);
  EXPECT_EQ(logged, answered);
  EXPECT_TRUE(server->process->FindLine(LogLine("INFO drained open=1"), 0, 0ms));
}

// Out of descriptors, the server says so (once a second at most) and serves again once
// connections are closed.
TEST(Descriptors, AcceptFailureIsLoggedAndServingResumes) {
  uint16_t port = FreePort();
  // One loop, and few descriptors beyond what it needs itself.
  auto process = Process::Start("/usr/bin/prlimit",
                                {"--nofile=32", "/usr/bin/taskset", "-c", "0", TAVELIN_BINARY},
                                {{"PORT", std::to_string(port)},
                                 {"WEBDAV_URL", std::string(kNoShare)},
                                 {"VALKEY_ADDR", std::string(kNoValkey)}});
  ASSERT_TRUE(process);
  ASSERT_TRUE(AwaitListening(*process, port));
  {
    std::vector<std::unique_ptr<Connection>> crowd;
    for (int i = 0; i < 48; ++i) crowd.push_back(std::make_unique<Connection>(port));
    auto failed = process->FindLine(LogLine("ERROR could not accept connection err=", ".+"), 0, 5s);
    ASSERT_TRUE(failed);
    EXPECT_NE(process->Lines()[*failed].find("too many open files"), std::string::npos);
    std::this_thread::sleep_for(1500ms);
    size_t errors = 0;
    for (const std::string& l : process->Lines())
      errors += l.find("ERROR could not accept") != std::string::npos;
    EXPECT_LE(errors, 3u) << "logged more than once a second";
  }
  std::optional<Response> response;
  for (int attempt = 0; attempt < 50 && !response; ++attempt) {
    response = Exchange(port, RequestText("GET", "/robots.txt"));
    if (!response) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
}

// A visitor that leaves while its page waits on a stalled share takes the share exchange made for
// it along, long before the exchange's own limit.
TEST(StalledShare, AVisitorWhoLeavesGivesUpItsExchange) {
  std::atomic<bool> stalled{false};
  auto silent = fixtures::HostileShare::Silent();
  fixtures::HostileShare share([&](fixtures::HostileShare& s, int fd, const std::string& request) {
    if (stalled) return silent(s, fd, request);
    bool listing = request.starts_with("PROPFIND");
    fixtures::SendAll(fd, fixtures::HttpAnswer(listing ? "207 Multi-Status" : "200 OK",
                                               listing ? "<d:multistatus xmlns:d=\"DAV:\"/>" : ""));
  });
  auto server = StartServer({{"WEBDAV_URL", share.URL()}, {"VALKEY_ADDR", std::string(kNoValkey)}});
  ASSERT_TRUE(server);
  stalled = true;
  std::size_t before = share.Requests().size();
  {
    Connection leaving(server->port);
    ASSERT_TRUE(leaving.Send(RequestText("GET", "/de/")));
    share.AwaitRequests(before + 1);
  }
  EXPECT_TRUE(share.AwaitClientsGone(1, 5s));
}

}  // namespace
}  // namespace tavelin::e2e

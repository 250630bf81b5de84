#include <gtest/gtest.h>
#include <signal.h>

#include <thread>
#include <vector>

#include "tests/e2e/server.h"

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

}  // namespace
}  // namespace tavelin::e2e

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "tests/e2e/server.h"

namespace tavelin::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// When the server cut the connection, counted from when the request began, and what it sent
// after that.
struct Cut {
  double seconds = -1;
  std::string answered;
};

Cut AwaitCut(Connection& connection, Clock::time_point began) {
  Cut cut;
  if (auto rest = connection.ReadUntilClosed(20s)) {
    cut.seconds = std::chrono::duration<double>(Clock::now() - began).count();
    cut.answered = std::move(*rest);
  }
  return cut;
}

Cut PartialHeader(uint16_t port) {
  Connection connection(port);
  Clock::time_point began = Clock::now();
  connection.Send("GET /robots.txt HTTP/1.1\r\nHost: e2e\r\n");
  return AwaitCut(connection, began);
}

Cut MissingBody(uint16_t port) {
  Connection connection(port);
  Clock::time_point began = Clock::now();
  connection.Send(RequestText("POST", "/robots.txt", "Content-Length: 10\r\n") + "abc");
  return AwaitCut(connection, began);
}

// A byte every half second: the deadline is for the whole request, not for each read.
Cut DrippedHeader(uint16_t port) {
  Connection connection(port);
  Clock::time_point began = Clock::now();
  connection.Send("GET /robots.txt HTTP/1.1\r\nX-Slow: ");
  while (Clock::now() - began < 20s) {
    if (auto rest = connection.ReadUntilClosed(500ms)) {
      return {std::chrono::duration<double>(Clock::now() - began).count(), std::move(*rest)};
    }
    connection.Send("a");
  }
  return {};
}

// The time of a later request counts from its first byte, not from the connection's start.
Cut PartialSecondRequest(uint16_t port) {
  Connection connection(port);
  connection.Send(RequestText("GET", "/robots.txt"));
  if (!connection.Read()) return {};
  std::this_thread::sleep_for(3s);
  Clock::time_point began = Clock::now();
  connection.Send("GET /robots.txt HTTP/1.1\r\n");
  return AwaitCut(connection, began);
}

// A request that begins in the packet that ends the one before is read under the read time-out,
// not under the write time-out of the answer before it.
Cut PipelinedSecondRequest(uint16_t port) {
  Connection connection(port);
  Clock::time_point began = Clock::now();
  connection.Send(RequestText("GET", "/robots.txt") + "GET /robots.txt HTTP/1.1\r\n");
  if (!connection.Read()) return {};
  while (Clock::now() - began < 20s) {
    if (auto rest = connection.ReadUntilClosed(500ms)) {
      return {std::chrono::duration<double>(Clock::now() - began).count(), std::move(*rest)};
    }
    connection.Send("X");
  }
  return {};
}

TEST(SlowClient, IsCutOffWithoutAnswerTenSecondsAfterTheRequestBegan) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  const std::pair<std::string_view, std::function<Cut(uint16_t)>> cases[] = {
      {"partial header", PartialHeader},
      {"missing body", MissingBody},
      {"dripped header", DrippedHeader},
      {"partial second request", PartialSecondRequest},
      {"pipelined second request", PipelinedSecondRequest},
  };
  // Run side by side so the whole test waits for the time-out only once.
  std::vector<std::future<Cut>> cuts;
  for (const auto& [name, run] : cases) {
    cuts.push_back(std::async(std::launch::async, run, server->port));
  }
  for (size_t i = 0; i < cuts.size(); ++i) {
    SCOPED_TRACE(cases[i].first);
    Cut cut = cuts[i].get();
    EXPECT_GE(cut.seconds, 9);
    EXPECT_LE(cut.seconds, 12);
    EXPECT_EQ(cut.answered, "");
  }
}

}  // namespace
}  // namespace tavelin::e2e

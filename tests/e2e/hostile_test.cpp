#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "tests/e2e/server.h"

namespace tavelin::e2e {
namespace {

using std::chrono::milliseconds;

// A refused request costs a few milliseconds; the bound leaves room for a loaded machine and is
// still far below what a cost that grows with the square of the fields takes.
constexpr milliseconds kMostCPU{250};
constexpr std::size_t kPiece = 512;

// User and system time the process has used so far.
milliseconds CPUTime(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // The fields after the command's name, which is in parentheses and may hold spaces.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return milliseconds((utime + stime) * 1000 / sysconf(_SC_CLK_TCK));
}

std::string Repeated(std::size_t count, auto line) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += line(i);
  return out;
}

std::string ChunkedPost(std::string_view chunks) {
  return RequestText("POST", "/robots.txt", "Transfer-Encoding: chunked\r\n") + std::string(chunks);
}

class Hostile : public ServerSuite {};

// Each request is within the header's size limit, or (the extension) a body's framing past it.
TEST_F(Hostile, RequestsOverTheLimitsAreRefusedCheaplyAtOnceAndInPieces) {
  struct Case {
    std::string_view name;
    std::string request;
  };
  const Case cases[] = {
      {"many fields", RequestText("GET", "/robots.txt",
                                  Repeated(170'000, [](std::size_t) { return "X: y\r\n"; }))},
      {"many distinct names",
       RequestText(
           "GET", "/robots.txt",
           Repeated(85'000, [](std::size_t i) { return "X-" + std::to_string(i) + ": y\r\n"; }))},
      {"many trailers",
       ChunkedPost("1\r\nx\r\n0\r\n" + Repeated(170'000, [](std::size_t) { return "T: y\r\n"; }) +
                   "\r\n")},
      {"huge chunk extension",
       ChunkedPost("1;" + std::string(1'200'000, 'e') + "\r\nx\r\n0\r\n\r\n")},
      {"one long field",
       RequestText("GET", "/robots.txt", "X: " + std::string(1'000'000, 'a') + "\r\n")},
  };
  for (const Case& c : cases) {
    for (bool in_pieces : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (in_pieces ? " in pieces" : " at once"));
      milliseconds before = CPUTime(process().Pid());
      Connection connection(port());
      ASSERT_TRUE(connection.Connected());
      // The server may close before the last bytes; its answer is what counts.
      for (std::size_t at = 0; at < c.request.size(); at += in_pieces ? kPiece : c.request.size()) {
        if (!connection.Send(
                std::string_view(c.request).substr(at, in_pieces ? kPiece : c.request.size())))
          break;
      }
      auto response = connection.Read();
      ASSERT_TRUE(response);
      EXPECT_EQ(response->status, 431);
      EXPECT_LE(CPUTime(process().Pid()) - before, kMostCPU);
    }
  }
  auto response = Exchange(port(), RequestText("GET", "/robots.txt"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
}

TEST_F(Hostile, RefusalsAreLoggedWithStatusAndReason) {
  auto response = Exchange(
      port(),
      RequestText("GET", "/robots.txt", Repeated(300, [](std::size_t) { return "X: y\r\n"; })));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 431);
  EXPECT_TRUE(process().FindLine(
      LogLine("WARN request refused", " status=431 reason=too_many_fields unlogged=\\d+"), 0,
      kLineTimeout));
}

}  // namespace
}  // namespace tavelin::e2e

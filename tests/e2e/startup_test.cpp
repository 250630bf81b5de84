/*
 * Checks what the server logs and how it ends between launch and listening: the order of the first
 * lines, the reading of PORT, and the exit when the port cannot be used. The address is announced
 * before listening is tried, so an announcement alone proves only how PORT was understood. Tests
 * of a working port therefore also connect, while tests of an unusable one go through
 * ExpectFailedStart.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/e2e/server.h"

namespace tavelin::e2e {
namespace {

// A port held the way another program holds it: listening, without sharing it.
class PortHolder {
 public:
  // The zeroed address asks for port 0, so the kernel picks a free one and getsockname reads it
  // back. SOCK_CLOEXEC keeps a server started later from inheriting the socket.
  PortHolder() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), size) == 0 && listen(fd_, 1) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size) == 0) {
      port_ = ntohs(addr.sin_port);
    }
  }
  ~PortHolder() { close(fd_); }
  uint16_t port() const { return port_; }

 private:
  int fd_;
  // Remains 0 when binding, listening or reading the address failed; the test checks for that
  // before using it.
  uint16_t port_ = 0;
};

// The announcement with addr, then the failure line, then exit status 1.
void ExpectFailedStart(Process& process, const std::string& addr) {
  // FindLine gives the index of the line, and the next search begins one after it, which enforces
  // the order of the two lines.
  auto started = process.FindLine(LogLine("INFO Server started addr=" + addr), 0, kStartTimeout);
  ASSERT_TRUE(started);
  EXPECT_TRUE(process.FindLine(LogLine("ERROR Server failed to start error=", ".+"), *started + 1,
                               kLineTimeout));
  EXPECT_EQ(process.WaitExit(kLineTimeout), 1);
}

TEST(Startup, RegistersTheSevenStaticFilesFirstThenAnnounces) {
  const std::string routes[] = {"/css/input.css",
                                "/css/output.css",
                                "/favicon.png",
                                "/fonts/Outfit-Latin-Variable.woff2",
                                "/fonts/Outfit-LatinExt-Variable.woff2",
                                "/js/htmx.min.js",
                                "/robots.txt"};
  auto server = StartServer();
  ASSERT_TRUE(server);
  std::vector<std::string> lines = server->process->Lines();
  // Strictly more lines than routes, because the announcement must follow; this also keeps
  // lines[i] in range below.
  ASSERT_GT(lines.size(), std::size(routes));
  for (size_t i = 0; i < std::size(routes); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], LogLine("INFO registering file path=" + routes[i])))
        << lines[i];
  }
  // StartServer has already seen this line, so no waiting is needed.
  auto announced = server->process->FindLine(
      LogLine("INFO Server started addr=:" + std::to_string(server->port)), 0, 0ms);
  ASSERT_TRUE(announced);
  EXPECT_GE(*announced, std::size(routes));
  for (size_t i = std::size(routes); i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].find("registering file"), std::string::npos) << lines[i];
  }
}

TEST(Port, AnythingButAWholeNonZeroNumberMeans8080) {
  // 8080 may be taken on this machine, so only the announced address is checked.
  const std::optional<std::string> ports[] = {std::nullopt, "",      "0",     "-0",
                                              "abc",        " 8081", "8081 ", "+"};
  // "-0" counts as zero, "+" has no digits, and a space on either side spoils the number.
  for (const auto& port : ports) {
    SCOPED_TRACE(port ? "PORT=\"" + *port + "\"" : "PORT unset");
    auto process = StartBinary(port);
    ASSERT_TRUE(process);
    EXPECT_TRUE(process->FindLine(LogLine("INFO Server started addr=:8080"), 0, kStartTimeout));
  }
}

TEST(Port, PlusSignAndLeadingZeroAreAccepted) {
  // For port 40000 these give "+40000" and "040000"; the leading zero must not turn the number
  // into an octal one.
  for (std::string prefix : {"+", "0"}) {
    uint16_t port = FreePort();
    SCOPED_TRACE("PORT=" + prefix + std::to_string(port));
    auto process = StartBinary(prefix + std::to_string(port));
    ASSERT_TRUE(process);
    ASSERT_TRUE(AwaitListening(*process, port));
    auto response = Exchange(port, RequestText("GET", "/robots.txt"));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
  }
}

TEST(Port, OutOfRangeIsAnnouncedThenFails) {
  // Numbers beyond 64 bits stop at the limits of a signed 64-bit integer, 2^63 - 1 and -2^63.
  // Smaller ones such as 70000 are announced as given, not wrapped to 16 bits.
  const std::pair<std::string, std::string> cases[] = {
      {"-1", ":-1"},
      {"70000", ":70000"},
      {"99999999999999999999", ":9223372036854775807"},
      {"-99999999999999999999", ":-9223372036854775808"},
  };
  for (const auto& [port, addr] : cases) {
    SCOPED_TRACE("PORT=" + port);
    auto process = StartBinary(port);
    ASSERT_TRUE(process);
    ExpectFailedStart(*process, addr);
  }
}

TEST(Port, TakenByAnotherListenerIsAnnouncedThenFails) {
  // Declared before the process so that it is destroyed after it and holds the port throughout the
  // test.
  PortHolder holder;
  ASSERT_NE(holder.port(), 0);
  auto process = StartBinary(std::to_string(holder.port()));
  ASSERT_TRUE(process);
  ExpectFailedStart(*process, ":" + std::to_string(holder.port()));
}

}  // namespace
}  // namespace tavelin::e2e

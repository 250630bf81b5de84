/*
 * Checks how the server process starts, refuses to start and reacts to signals, judged by its log
 * lines, its exit status and its answers over HTTP. Tests that expect a normal start use
 * StartServer; those about settings or failures use StartBinary and wait for the line or exit they
 * expect. Exit status 2 stands for a refused setting, 1 for a failed start. Log positions matter
 * in several tests, because the order of lines is part of what is checked.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include "tests/e2e/server.h"
#include "tests/fixtures/hostile/hostile_share.h"

namespace tavelin::e2e {
namespace {

// A port held the way another program holds it: listening, without sharing it.
class PortHolder {
 public:
  // The address is zeroed, so it asks for port 0 and the kernel picks a free one.
  PortHolder() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    // getsockname writes the chosen port back into `addr`. If a step fails, including an earlier
    // failure of socket, `port_` stays 0, which the user has to check.
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), size) == 0 && listen(fd_, 1) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size) == 0) {
      port_ = ntohs(addr.sin_port);
    }
  }
  ~PortHolder() { close(fd_); }
  uint16_t port() const { return port_; }

 private:
  int fd_;
  uint16_t port_ = 0;
};

// Looks at the lines collected so far without waiting, so false means "not yet" while the process
// is still running.
bool Announced(Process& process) {
  std::vector<std::string> lines = process.Lines();
  return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("Server started") != std::string::npos;
  });
}

// The failure line naming addr, with no announcement before it, then exit status 1.
void ExpectFailedStart(Process& process, const std::string& addr) {
  EXPECT_TRUE(process.FindLine(LogLine("ERROR Server failed to start error=", ".*" + addr + ".*"),
                               0, kStartTimeout));
  // The exit is awaited before looking for an announcement, as a running process might still write
  // one.
  EXPECT_EQ(process.WaitExit(kLineTimeout), 1);
  EXPECT_FALSE(Announced(process));
}

TEST(Startup, RegistersTheSevenStaticFilesFirstThenAnnounces) {
  // In byte order of the paths, which puts "Latin-" before "LatinExt". The log must show them in
  // this order.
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
  // Guards the indexing below and demands at least one line beyond the seven.
  ASSERT_GT(lines.size(), std::size(routes));
  for (size_t i = 0; i < std::size(routes); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], LogLine("INFO registering file path=" + routes[i])))
        << lines[i];
  }
  // With a time-out of 0 the line must already be there.
  auto announced = server->process->FindLine(
      LogLine("INFO Server started addr=:" + std::to_string(server->port)), 0, 0ms);
  ASSERT_TRUE(announced);
  // The files take the indexes 0 to 6, so the announcement may come at 7 or later; other lines may
  // lie between.
  EXPECT_GE(*announced, std::size(routes));
  for (size_t i = std::size(routes); i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].find("registering file"), std::string::npos) << lines[i];
  }
}

TEST(Port, UnsetOrEmptyMeans8080) {
  // 8080 may be taken on this machine, so the address is checked in either line.
  const std::regex started(
      R"((INFO Server started addr=:8080|ERROR Server failed to start .*:8080.*)$)");
  // The empty optional leaves the variable unset, while the empty string sets it to nothing.
  for (const std::optional<std::string>& port :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    SCOPED_TRACE(port ? "PORT=\"\"" : "PORT unset");
    auto process = StartBinary(port);
    ASSERT_TRUE(process);
    EXPECT_TRUE(process->FindLine(started, 0, kStartTimeout));
  }
}

// Nothing is built or bound: the line, then exit status 2.
TEST(Port, AnythingButAWholeNumberOf1To65535RefusesToStart) {
  // Covers zero, signs without a usable number, spaces on either side, a value above 65535 and one
  // of 20 digits that overflows even 64 bits.
  const std::string ports[] = {
      "0", "-0", "abc", " 8081", "8081 ", "+", "-1", "70000", "99999999999999999999"};
  for (const std::string& port : ports) {
    SCOPED_TRACE("PORT=\"" + port + "\"");
    auto process = StartBinary(port);
    ASSERT_TRUE(process);
    EXPECT_EQ(process->WaitExit(kStartTimeout), 2);
    std::vector<std::string> lines = process->Lines();
    // Exactly one line also shows that no static file was registered before the refusal.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], LogLine("ERROR invalid setting name=PORT value=", ".+")))
        << lines[0];
  }
}

TEST(Port, PlusSignAndLeadingZeroAreAccepted) {
  // The leading zero must not switch to octal: 40123 is passed as "040123" and has to open port
  // 40123, not 16467.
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

TEST(Port, TakenByAnotherListenerFailsUnannounced) {
  // Lives until the end of the test, so the port stays taken during the whole attempt.
  PortHolder holder;
  // Port 0 would be refused as a setting with status 2, and the test would not reach the conflict
  // it is about.
  ASSERT_NE(holder.port(), 0);
  auto process = StartBinary(std::to_string(holder.port()));
  ASSERT_TRUE(process);
  ExpectFailedStart(*process, ":" + std::to_string(holder.port()));
}

TEST(Startup, AnnouncesTheAddressItListensOn) {
  uint16_t port = FreePort();
  // With LISTEN_ADDR set, the announced address carries the host; without it the line reads
  // "addr=:" and the port.
  auto process = StartBinary(std::to_string(port), {{"LISTEN_ADDR", "127.0.0.1"}});
  ASSERT_TRUE(process);
  EXPECT_TRUE(process->FindLine(
      LogLine("INFO Server started addr=127.0.0.1:" + std::to_string(port)), 0, kStartTimeout));
  auto response = Exchange(port, RequestText("GET", "/robots.txt"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
}

// A share that never answers holds the start-up listing; both ports answer meanwhile.
TEST(Startup, PortsAnswerWhileTheShareIsAwaited) {
  fixtures::HostileShare share(fixtures::HostileShare::Silent());
  uint16_t port = FreePort();
  uint16_t admin = FreePort();
  // StartBinary is used because the announcement is not expected here; the admin port's line
  // serves as the sign of life instead.
  auto process = StartBinary(
      std::to_string(port),
      {{"WEBDAV_URL", share.URL()}, {"ADMIN_ADDR", "127.0.0.1:" + std::to_string(admin)}});
  ASSERT_TRUE(process);
  ASSERT_TRUE(process->FindLine(
      LogLine("INFO admin listening addr=127.0.0.1:" + std::to_string(admin)), 0, kStartTimeout));
  // Once the share has received a request, the listing is under way and stays unanswered, so the
  // answers below fall into the waiting time.
  share.AwaitRequests(1);
  // Even /robots.txt, which needs nothing from the share, gets 503 until the start is complete.
  for (std::string_view target : {"/de/", "/robots.txt"}) {
    SCOPED_TRACE(target);
    auto page = Exchange(port, RequestText("GET", target));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 503);
    EXPECT_EQ(page->Header("Retry-After"), "1");
  }
  auto ready = Exchange(admin, RequestText("GET", "/readyz"));
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->status, 503);
  EXPECT_TRUE(ready->body.starts_with("starting")) << ready->body;
  EXPECT_FALSE(Announced(*process));
}

// Each is logged and ends nothing; the server answers on, and SIGTERM still ends it.
TEST(Signals, HangUpAndUserSignalsAreIgnored) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  // Skips the start-up lines, so that the search covers just what the signals cause.
  size_t from = server->process->Lines().size();
  for (auto [signal, name] : {std::pair{SIGHUP, "SIGHUP"}, std::pair{SIGUSR1, "SIGUSR1"},
                              std::pair{SIGUSR2, "SIGUSR2"}}) {
    SCOPED_TRACE(name);
    server->process->Signal(signal);
    auto line = server->process->FindLine(
        LogLine("INFO signal ignored signal=" + std::string(name)), from, kLineTimeout);
    ASSERT_TRUE(line);
    // The next search begins after the line just found, so one line can't serve for two signals.
    from = *line + 1;
    // A time-out of 0 merely looks whether the process has ended.
    EXPECT_FALSE(server->process->WaitExit(0ms));
    auto response = Exchange(server->port, RequestText("GET", "/robots.txt"));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
  }
  server->process->Signal(SIGTERM);
  // 128 plus the signal's number, 143 for SIGTERM, is the shell's convention for an end by signal.
  EXPECT_EQ(server->process->WaitExit(kLineTimeout), 128 + SIGTERM);
}

}  // namespace
}  // namespace tavelin::e2e

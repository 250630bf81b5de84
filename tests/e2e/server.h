#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/http_client.h"
#include "tests/e2e/process.h"

namespace tavelin::e2e {

// Start-up may one day wait for outside servers; log lines of requests come within milliseconds.
inline constexpr auto kStartTimeout = 30s;
inline constexpr auto kLineTimeout = 5s;

// A whole log line: the local date and time, text literally, then the pattern tail.
std::regex LogLine(std::string_view text, std::string_view tail = "");

// A share address where nothing answers (port 9 of this machine).
inline constexpr std::string_view kNoShare = "http://127.0.0.1:9/remote.php/dav/files/test/website";
// A Valkey address where nothing answers.
inline constexpr std::string_view kNoValkey = "127.0.0.1:9";

// The server binary with "PORT" set to port, or without "PORT" when port is nothing, and env;
// its share is kNoShare and its Valkey kNoValkey unless env names them. Its standard output is
// collected with keep_stdout.
std::unique_ptr<Process> StartBinary(const std::optional<std::string>& port,
                                     std::vector<EnvChange> env = {}, bool keep_stdout = false);

// Whether process announced port and accepts connections on it.
bool AwaitListening(Process& process, uint16_t port);

struct RunningServer {
  uint16_t port = 0;
  std::unique_ptr<Process> process;
};

// The server on a free port, announced and accepting connections; nothing if it never gets there.
std::optional<RunningServer> StartServer(const std::vector<EnvChange>& env = {},
                                         bool keep_stdout = false);

// One server for all tests of a suite, for tests that only read from it.
class ServerSuite : public testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = StartServer(); }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override { ASSERT_TRUE(server_) << "the server did not start"; }

  static uint16_t port() { return server_->port; }
  static Process& process() { return *server_->process; }

 private:
  static inline std::optional<RunningServer> server_;
};

}  // namespace tavelin::e2e

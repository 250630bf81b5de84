/*
 * Runs the server binary as a child process and checks how it handles command-line arguments and
 * LOG_LEVEL. Options that print and exit go through RunWith, which captures standard output by way
 * of a shell; refusals and log lines are read from standard error through Process. The help test
 * takes its expected rows from settings::kAll, in that table's order. The level test stops the
 * server before it looks at the log, so that it judges a complete one.
 */
#include "internal/platform/settings/settings.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <thread>

#include "tests/e2e/server.h"

namespace tavelin::e2e {
namespace {

// status stays -1 when the pipe cannot be opened or the shell does not exit normally, so a check
// for 0 fails in both cases.
struct Output {
  int status = -1;
  std::string text;
};

// The binary's standard output and exit status with the given argument.
Output RunWith(const std::string& argument) {
  Output out;
  std::string command = std::string(TAVELIN_BINARY) + " " + argument + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.text.append(buffer, n);
  int status = pclose(pipe);
  // pclose gives a wait status, not the exit code: on Linux an exit with 2 comes back as 512, from
  // which WEXITSTATUS takes the 2.
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Arguments, HelpListsEverySettingOnALineOfItsOwn) {
  Output help = RunWith("--help");
  EXPECT_EQ(help.status, 0);
  std::vector<std::string> lines = Lines(help.text);
  std::vector<std::string> rows;
  for (const std::string& line : lines) {
    if (line.starts_with("  ")) rows.push_back(line);
  }
  // Fatal on a mismatch, since the loop uses the row number as the index into kAll.
  ASSERT_EQ(rows.size(), std::size(settings::kAll)) << help.text;
  for (size_t i = 0; i < rows.size(); ++i) {
    const settings::Setting& s = settings::kAll[i];
    std::string fallback = s.fallback.empty() ? "empty" : std::string(s.fallback);
    EXPECT_TRUE(rows[i].starts_with("  " + std::string(s.name) + " ")) << rows[i];
    EXPECT_NE(rows[i].find(s.meaning), std::string::npos) << rows[i];
    EXPECT_TRUE(rows[i].ends_with("(default: " + fallback + ")")) << rows[i];
  }
}

TEST(Arguments, VersionNamesTheVersionAndTheRevision) {
  Output version = RunWith("--version");
  EXPECT_EQ(version.status, 0);
  // Dots in the version are escaped, so 1.2 does not match 1x2; the whole output has to match, its
  // single line break included.
  std::regex line("tavelin " + std::regex_replace(TAVELIN_VERSION, std::regex(R"(\.)"), R"(\.)") +
                  R"( \(revision [0-9A-Za-z._-]+\)\n)");
  EXPECT_TRUE(std::regex_match(version.text, line)) << version.text;
}

// Nothing starts: the argument named, the usage line, exit status 2.
TEST(Arguments, OthersAreRefusedWithTheUsage) {
  const std::vector<std::string> cases[] = {
      {"-h"}, {"-V"}, {"--version=1"}, {"--verbose", "serve"}, {"--help", "now"}, {""}};
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args.back());
    auto process = Process::Start(TAVELIN_BINARY, args,
                                  {{"PORT", std::to_string(FreePort())},
                                   {"WEBDAV_URL", std::string(kNoShare)},
                                   {"VALKEY_ADDR", std::string(kNoValkey)}});
    ASSERT_TRUE(process);
    EXPECT_EQ(process->WaitExit(kStartTimeout), 2);
    // The first argument is the one named, except after --help, which is known: {"--help", "now"}
    // names now, {"--verbose", "serve"} names --verbose.
    std::string unknown = args.size() > 1 && args[0] == "--help" ? args[1] : args[0];
    std::vector<std::string> lines = process->Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "tavelin: unknown argument: " + unknown);
    EXPECT_EQ(lines[1], "Usage: tavelin [--help | --version]");
  }
}

// Whether port answers with its routes (not the 503 of the start-up) before the process ends or
// the start time-out passes; for levels that hide the announcement.
bool AwaitServing(Process& process, uint16_t port) {
  auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (std::chrono::steady_clock::now() < deadline && !process.WaitExit(0ms)) {
    auto response = Exchange(port, RequestText("GET", "/robots.txt"));
    // Any status but 503 ends the wait, even an error; no answer at all means another try after 10
    // ms.
    if (response && response->status != 503) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

bool Any(const std::vector<std::string>& lines, std::string_view level) {
  // The level has to follow the time stamp directly, so the word inside a message does not count.
  std::regex pattern(LogLine(std::string(level) + " ", ".*"));
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return std::regex_match(line, pattern); });
}

// Start-up logs INFO and ERROR lines (no share, no Valkey); a content page request a DEBUG, an
// INFO and an ERROR line.
TEST(LogLevel, EachValueAndTheDefault) {
  struct Case {
    std::optional<std::string> value;
    bool invalid, debug, info;
  };
  const Case cases[] = {
      {std::nullopt, false, true, true}, {"", false, true, true},
      {"debug", false, true, true},      {"info", false, false, true},
      {"WARN", false, false, false},     {"error", false, false, false},
      {"verbose", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? "LOG_LEVEL=\"" + *c.value + "\"" : "LOG_LEVEL unset");
    uint16_t port = FreePort();
    // No value removes LOG_LEVEL from the child, so one in the tester's own environment cannot
    // decide the case.
    auto process = StartBinary(std::to_string(port), {{"LOG_LEVEL", c.value}});
    ASSERT_TRUE(process);
    ASSERT_TRUE(AwaitServing(*process, port));
    ASSERT_TRUE(Exchange(port, RequestText("GET", "/de/about")));
    // The signal writes every pending line before the process ends.
    process->Signal(SIGTERM);
    EXPECT_EQ(process->WaitExit(kLineTimeout), 128 + SIGTERM);
    std::vector<std::string> lines = process->Lines();
    ASSERT_FALSE(lines.empty());
    // The complaint has to be the very first line. Its text holds the value verbose, so a second
    // invalid case would need its own expected line.
    EXPECT_EQ(std::regex_match(lines[0], LogLine("ERROR invalid setting name=LOG_LEVEL "
                                                 "value=verbose using=default")),
              c.invalid);
    EXPECT_EQ(Any(lines, "DEBUG"), c.debug);
    EXPECT_EQ(Any(lines, "INFO"), c.info);
    EXPECT_TRUE(Any(lines, "ERROR"));
  }
}

}  // namespace
}  // namespace tavelin::e2e

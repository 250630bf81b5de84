/*
 * Runs the server as a process of its own, sends it raw HTTP requests and compares what it prints
 * with patterns for the access line. The User-Agent ties a request to its line, so requests to the
 * same server need different ones. StartServer is asked to keep standard output, which the tests
 * search afterwards.
 */
#include <gtest/gtest.h>

#include <csignal>

#include "tests/e2e/server.h"

namespace tavelin::e2e {
namespace {

// 262144 bytes, given to the server as "256KiB"; a body one byte longer is what the over-budget
// case sends.
constexpr size_t kBudget = 256 << 10;

// Makes text match literally inside a pattern: "/robots.txt?x=1" becomes "/robots\.txt\?x=1".
std::string Escaped(std::string_view text) {
  static const std::regex kSpecial(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(std::string(text), kSpecial, R"(\$&)");
}

// The server's access lines are its standard output; the page lines there are not in JSON.
std::optional<std::string> AccessLine(Process& process, std::string_view agent) {
  // The quotes are part of the pattern, so "ok" does not match a longer agent that contains it.
  // The search has a timeout because nothing here makes the line come before the answer.
  std::regex mine("\"user_agent\":\"" + Escaped(agent) + "\"");
  auto at = process.FindStdoutLine(mine, 0, kLineTimeout);
  if (!at) return std::nullopt;
  return process.StdoutLines()[*at];
}

// One line per answer, refusals too, each with every field; the path as asked, with its query
// and its language prefix.
TEST(AccessLog, JsonLinesOfAnswersAndRefusals) {
  auto server = StartServer(
      {{"ACCESS_LOG", "json"}, {"BUFFER_BUDGET", std::to_string(kBudget / 1024) + "KiB"}},
      /*keep_stdout=*/true);
  ASSERT_TRUE(server);
  struct Case {
    std::string agent, request, method, path;
    int status;
    std::string route;
  };
  auto headers = [](std::string_view agent, std::string_view more = "") {
    return "User-Agent: " + std::string(agent) + "\r\nReferer: https://example.org/from\r\n" +
           std::string(more);
  };
  // The no-host request is written out by hand to lack the Host header that HTTP/1.1 requires. It
  // and the over-budget one are refused before a route claims them, hence "other", while the
  // missing file is a 404 of the static route.
  const Case cases[] = {
      {"ok", RequestText("GET", "/robots.txt?x=1&y", headers("ok")), "GET", "/robots.txt?x=1&y",
       200, "static"},
      {"missing", RequestText("GET", "/de/css/missing.css", headers("missing")), "GET",
       "/de/css/missing.css", 404, "static"},
      {"no-host", "GET /robots.txt HTTP/1.1\r\n" + headers("no-host") + "\r\n", "GET",
       "/robots.txt", 400, "other"},
      {"over-budget",
       RequestText(
           "POST", "/de/",
           headers("over-budget", "Content-Length: " + std::to_string(kBudget + 1) + "\r\n")) +
           std::string(kBudget + 1, 'a'),
       "POST", "/de/", 503, "other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.agent);
    auto response = Exchange(server->port, c.request);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status);
    auto line = AccessLine(*server->process, c.agent);
    ASSERT_TRUE(line);
    // Has to match the whole line, so a field that is added, dropped or moved fails the test. The
    // bytes are those of the body, without the headers.
    std::regex want(R"(\{"time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z","peer":"127\.0\.0\.1",)"
                    "\"method\":\"" +
                    c.method + "\",\"path\":\"" + Escaped(c.path) +
                    "\",\"status\":" + std::to_string(c.status) +
                    ",\"bytes\":" + std::to_string(response->body.size()) +
                    R"(,"duration":\d+\.\d{6},"user_agent":")" + Escaped(c.agent) +
                    R"(","referrer":"https://example\.org/from","route":")" + c.route + "\"\\}");
    EXPECT_TRUE(std::regex_match(*line, want)) << *line;
  }
}

// X-Forwarded-For names the client only when the peer is a trusted proxy.
TEST(AccessLog, ForwardedForOnlyFromATrustedPeer) {
  struct Case {
    std::string trusted, forwarded, client;
  };
  const Case cases[] = {
      {"127.0.0.0/8", "203.0.113.9", "203.0.113.9"},
      {"10.0.0.0/8, 127.0.0.1", "203.0.113.9, 10.1.2.3", "203.0.113.9"},
      {"10.0.0.0/8", "203.0.113.9", "127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trusted);
    // A server per case, as the trusted ranges are a start-up setting.
    auto server = StartServer({{"ACCESS_LOG", "combined"}, {"TRUSTED_PROXIES", c.trusted}},
                              /*keep_stdout=*/true);
    ASSERT_TRUE(server);
    auto response =
        Exchange(server->port,
                 RequestText("GET", "/robots.txt",
                             "User-Agent: proxied\r\nX-Forwarded-For: " + c.forwarded + "\r\n"));
    ASSERT_TRUE(response);
    // The "-" stands for the Referer, which this request does not send; duration and route follow
    // the agent.
    std::regex want(
        Escaped(c.client) +
        R"( - - \[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\] "GET /robots\.txt HTTP/1\.1" 200 )" +
        std::to_string(response->body.size()) + R"( "-" "proxied" \d+\.\d{6} static)");
    auto at = server->process->FindStdoutLine(std::regex("\"proxied\""), 0, kLineTimeout);
    ASSERT_TRUE(at);
    std::string line = server->process->StdoutLines()[*at];
    EXPECT_TRUE(std::regex_match(line, want)) << line;
  }
}

// Without the setting, standard output holds no access line, once every line is written.
TEST(AccessLog, NoneByDefault) {
  auto server = StartServer({}, /*keep_stdout=*/true);
  ASSERT_TRUE(server);
  auto response =
      Exchange(server->port, RequestText("GET", "/robots.txt", "User-Agent: quiet\r\n"));
  ASSERT_TRUE(response);
  server->process->Signal(SIGTERM);
  // 128 + 15 = 143. An assertion, because the output of a process still running could not show
  // that no line follows.
  ASSERT_EQ(server->process->WaitExit(kLineTimeout), 128 + SIGTERM);
  for (const std::string& line : server->process->StdoutLines()) {
    EXPECT_EQ(line.find("quiet"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace tavelin::e2e

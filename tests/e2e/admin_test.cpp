/*
 * Starts the site as a separate process with an admin listener and checks over HTTP what that
 * listener reports about health, readiness and metrics. The fixture keeps one share and one Valkey
 * server for the suite, while the tests run servers of their own on freshly chosen ports. The
 * server's probes notice a change in a store in their own time, so the tests poll through
 * awaitAnswer until a predicate accepts the answer, then check its contents again. A test that
 * stops a store brings its own, because the suite's stores must stay up for the others.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/server.h"
#include "tests/fixtures/valkey/valkey_server.h"
#include "tests/fixtures/webdav/share_env.h"

namespace tavelin::e2e {
namespace {

// The site with an admin port, on a share and a Valkey server of the suite's own.
class Admin : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A failed start leaves a null pointer here, which SetUp turns into a failure before a test
    // body can use it.
    share_ = fixtures::OwnShare::Start();
    valkey_ = fixtures::ValkeyServer::Start();
  }
  static void TearDownTestSuite() {
    // Ends both helpers with the suite; as statics they would otherwise live until the test
    // program exits.
    share_.reset();
    valkey_.reset();
  }
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so Start may dereference both
    // pointers.
    ASSERT_NE(share_, nullptr) << "the share did not start";
    ASSERT_NE(valkey_, nullptr) << "the Valkey server did not start";
  }

  // The site with its admin port on admin_port; the share and Valkey of the suite unless env
  // names others.
  static std::optional<RunningServer> Start(uint16_t admin_port, std::vector<EnvChange> env = {}) {
    const fixtures::Share& share = share_->share();
    std::vector<EnvChange> all = {{"ADMIN_ADDR", "127.0.0.1:" + std::to_string(admin_port)}};
    // The override rests on order: the caller's entries go in before the suite's. With env
    // {"TEST_PW", wrong} the list names TEST_PW twice, the wrong password first. Appending env
    // last would turn that round.
    all.insert(all.end(), env.begin(), env.end());
    all.insert(all.end(), {{"WEBDAV_URL", share.url},
                           {"WEBDAV_USER", share.user},
                           {"TEST_PW", share.password},
                           {"VALKEY_ADDR", valkey_->Address()}});
    auto server = StartServer(all);
    // Once this line is in the log a test may connect to the admin port without retrying. If it
    // does not come within kLineTimeout the result is empty, which the callers' ASSERT_TRUE
    // catches.
    if (server && !server->process->FindLine(
                      LogLine("INFO admin listening addr=127.0.0.1:" + std::to_string(admin_port)),
                      0, kLineTimeout)) {
      return {};
    }
    return server;
  }

  static inline std::unique_ptr<fixtures::OwnShare> share_;
  static inline std::unique_ptr<fixtures::ValkeyServer> valkey_;
};

// The value of the sample whose name and labels are exactly series, or -1.
double Sample(const std::string& metrics, const std::string& series) {
  // Escapes the characters of a series that mean something in a regular expression: in le="+Inf"
  // the plus would otherwise be a quantifier. The line start in front and the space behind keep a
  // series from matching as part of a longer name. For "tavelin_share_up 1\n" group 2 is "1" and
  // the result 1.0.
  std::regex line("(^|\n)" + std::regex_replace(series, std::regex(R"([{}"\\.+])"), R"(\$&)") +
                  " ([0-9.e+-]+)\n");
  std::smatch match;
  // No sample expected here is negative, so -1 cannot pass for a real value: a check for 0 also
  // proves that the series is exported.
  if (!std::regex_search(metrics, match, line)) return -1;
  return std::stod(match[2]);
}

// The admin port's answer to target once accept takes it, within the probes' bounded time; the
// last answer otherwise.
std::optional<Response> awaitAnswer(uint16_t admin, const std::string& target,
                                    const std::function<bool(const Response&)>& accept) {
  std::optional<Response> answer;
  for (auto until = std::chrono::steady_clock::now() + 30s;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(100ms)) {
    // An exchange without an answer is retried like an unaccepted one, every 100 ms. After 30 s
    // the last result goes back even though accept refused it, so callers must check it again;
    // their failure then shows what the server really said.
    answer = Exchange(admin, RequestText("GET", target));
    if (answer && accept(*answer)) break;
  }
  return answer;
}

std::function<bool(const Response&)> answers(int status, const std::string& body) {
  // The pattern is compiled once and owned by the predicate, which may be called many times. It
  // must match the whole body: "ready\n" does not accept "ready; cache: ...\n".
  return [status, body = std::regex(body)](const Response& r) {
    return r.status == status && std::regex_match(r.body, body);
  };
}

std::function<bool(const Response&)> shows(const std::string& series, double value) {
  // A series that is missing reads as -1 and so keeps the polling going. Both values are captured
  // by copy because callers pass temporaries.
  return [series, value](const Response& r) { return Sample(r.body, series) == value; };
}

// The counters are compared with exact numbers, so a request added to the site's port in this test
// changes the expected samples too.
TEST_F(Admin, AnswersHealthReadinessAndMetricsOnItsOwnPort) {
  uint16_t admin = FreePort();
  auto server = Start(admin);
  ASSERT_TRUE(server);
  // A plain "ready" means that the probes have seen both stores up, which the tavelin_share_up and
  // tavelin_cache_up samples rely on.
  ASSERT_TRUE(awaitAnswer(admin, "/readyz", answers(200, "ready\n")));
  // These five visits make up the route counters: one static 2xx, two page 2xx, one other 3xx and
  // one page 5xx. The home page comes twice so that the second visit can be answered from the
  // cache.
  for (auto [target, status] :
       {std::pair{"/robots.txt", 200}, std::pair{"/en/", 200}, std::pair{"/en/", 200},
        std::pair{"/about", 302}, std::pair{"/en/no-such-page", 500}}) {
    auto response = Exchange(server->port, RequestText("GET", target));
    ASSERT_TRUE(response) << target;
    EXPECT_EQ(response->status, status) << target;
  }
  std::string many_fields;
  // 300 fields of 6 bytes are only 1800 bytes, so the refusal is for their number and not their
  // size. It shows up in the refusals counter, while the duration count stays at 5.
  for (int i = 0; i < 300; ++i) many_fields += "X: y\r\n";
  auto refused = Exchange(server->port, RequestText("GET", "/robots.txt", many_fields));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 431);
  struct Case {
    std::string request;
    int status;
    std::string body;  // a regular expression
  };
  // The site's paths get 404 here, which shows that the two ports route separately, and
  // "/healthz/" shows that a path must match exactly. The metrics pattern spells out (.|\n)
  // because a dot alone does not match a line break.
  const Case cases[] = {
      {RequestText("GET", "/healthz"), 200, "ok\n"},
      {RequestText("GET", "/readyz"), 200, "ready\n"},
      {RequestText("GET", "/metrics"), 200, "# HELP (.|\n)*"},
      {RequestText("GET", "/"), 404, "404 page not found\n"},
      {RequestText("GET", "/robots.txt"), 404, "404 page not found\n"},
      {RequestText("GET", "/healthz/"), 404, "404 page not found\n"},
      // The list of page folders is the markdown site's.
      {RequestText("GET", "/pages"), 404, "404 page not found\n"},
      {RequestText("POST", "/healthz", "Content-Length: 0\r\n"), 405, "Method Not Allowed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    auto response = Exchange(admin, c.request);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status);
    EXPECT_TRUE(std::regex_match(response->body, std::regex(c.body))) << response->body;
  }
  // Scraped after the admin requests above, so the duration count of 5 also shows that those were
  // not counted.
  auto metrics = Exchange(admin, RequestText("GET", "/metrics"));
  ASSERT_TRUE(metrics);
  const std::pair<std::string, double> samples[] = {
      {R"(tavelin_http_requests_total{route="static",code="2xx"})", 1},
      {R"(tavelin_http_requests_total{route="page",code="2xx"})", 2},
      {R"(tavelin_http_requests_total{route="page",code="5xx"})", 1},
      {R"(tavelin_http_requests_total{route="other",code="3xx"})", 1},
      {R"(tavelin_http_refusals_total{code="431",reason="too_many_fields"})", 1},
      {R"(tavelin_http_refusals_total{code="400",reason="bad_host"})", 0},
      {R"(tavelin_http_request_duration_seconds_count)", 5},
      {R"(tavelin_http_request_duration_seconds_bucket{le="+Inf"})", 5},
      {R"(tavelin_share_failures_total{kind="auth"})", 0},
      {R"(tavelin_share_failures_total{kind="timeout"})", 0},
      {R"(tavelin_share_failures_total{kind="5xx"})", 0},
      {R"(tavelin_share_failures_total{kind="broken"})", 0},
      {R"(tavelin_share_failures_total{kind="unreachable"})", 0},
      {R"(tavelin_share_up)", 1},
      {R"(tavelin_cache_up)", 1},
      {R"(tavelin_valkey_failed_commands_total)", 0},
      // This scrape's own connection is on the admin port.
      {R"(tavelin_open_connections)", 0},
  };
  for (const auto& [series, value] : samples)
    EXPECT_EQ(Sample(metrics->body, series), value) << series;
  // The server's own probes use the share as well, at times the test does not control, so only a
  // lower bound can be expected.
  EXPECT_GT(Sample(metrics->body, "tavelin_share_exchanges_total"), 0);
  // The cold home page missed the cache, the warm one hit it.
  EXPECT_GT(Sample(metrics->body, R"(tavelin_cache_misses_total{kind="readdir"})"), 0);
  EXPECT_GT(Sample(metrics->body, R"(tavelin_cache_hits_total{kind="readdir"})"), 0);
  // Checks that the series is there at all, since a missing one would read as -1.
  EXPECT_GE(Sample(metrics->body, "tavelin_buffered_bytes"), 0);
  // The admin port's requests are not in the site's log.
  for (const std::string& line : server->process->Lines()) {
    for (const char* path : {"/healthz", "/readyz", "/metrics"}) {
      EXPECT_EQ(line.find(path), std::string::npos) << line;
    }
  }
}

// Nobody visits the site: the server's own probes see the cache and the share go and come back.
// A cache that is down leaves the site ready and says so; the share down makes it unready.
TEST_F(Admin, ReadinessFollowsTheStoresWithNoVisitors) {
  // Stores of this test's own, because it stops them. WEBDAV_USER is not overridden below, so the
  // site logs in with the user name of the suite's share and the password of this one.
  auto share = fixtures::OwnShare::Start();
  auto valkey = fixtures::ValkeyServer::Start();
  ASSERT_NE(share, nullptr);
  ASSERT_NE(valkey, nullptr);
  uint16_t admin = FreePort();
  auto server = Start(admin, {{"WEBDAV_URL", share->share().url},
                              {"TEST_PW", share->share().password},
                              {"VALKEY_ADDR", valkey->Address()}});
  ASSERT_TRUE(server);
  struct Step {
    std::string name;
    std::function<void()> change;
    int status;
    std::string body;  // a regular expression
    double share_up, cache_up;
  };
  // The steps build on each other: each starts from the state the one before left, so each outage
  // is followed by a recovery and their order matters.
  const Step steps[] = {
      {"both up", [] {}, 200, "ready\n", 1, 1},
      {"cache stopped", [&] { valkey->Stop(); }, 200,
       "ready; cache: valkey: connect 127\\.0\\.0\\.1:[0-9]+: Connection refused\n", 1, 0},
      {"cache back", [&] { ASSERT_TRUE(valkey->Restart()); }, 200, "ready\n", 1, 1},
      {"share stopped", [&] { share->Halt(); }, 503, "share: .*127\\.0\\.0\\.1.*\n", 0, 1},
      {"share back", [&] { ASSERT_TRUE(share->Resume()); }, 200, "ready\n", 1, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // A failed ASSERT inside one of these lambdas leaves only the lambda: the failure is recorded,
    // but the step still runs on.
    step.change();
    auto ready = awaitAnswer(admin, "/readyz", answers(step.status, step.body));
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->status, step.status);
    EXPECT_TRUE(std::regex_match(ready->body, std::regex(step.body))) << ready->body;
    // Only the cache gauge is waited for. The share gauge is read from the same scrape, after
    // /readyz has already shown the share's new state.
    auto metrics = awaitAnswer(admin, "/metrics", shows("tavelin_cache_up", step.cache_up));
    ASSERT_TRUE(metrics);
    EXPECT_EQ(Sample(metrics->body, "tavelin_cache_up"), step.cache_up);
    EXPECT_EQ(Sample(metrics->body, "tavelin_share_up"), step.share_up);
    // Health stays 200 in each step, even with the share down and the site unready.
    auto health = Exchange(admin, RequestText("GET", "/healthz"));
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
  }
  // Zero and not -1: the series exists before the first visit, and the probes did not count as
  // page requests.
  EXPECT_EQ(Sample(awaitAnswer(admin, "/metrics", shows("tavelin_share_up", 1))->body,
                   R"(tavelin_http_requests_total{route="page",code="2xx"})"),
            0);
}

// A wrong share password: an ERROR line naming the share and the user, once however often the
// probes meet it, counted as an auth failure, and the site unready.
TEST_F(Admin, RefusedCredentialsAreAnErrorLineAndMakeTheSiteUnready) {
  const std::string wrong = "wrong-" + share_->share().password;
  uint16_t admin = FreePort();
  auto server = Start(admin, {{"TEST_PW", wrong}});
  ASSERT_TRUE(server);
  auto ready = awaitAnswer(admin, "/readyz", answers(503, "share: PROPFIND /: 401\n"));
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->status, 503);
  EXPECT_EQ(ready->body, "share: PROPFIND /: 401\n");
  const std::string auth = R"(tavelin_share_failures_total{kind="auth"})";
  // Waiting for four failures gives the "once" below its meaning: a line for each failure would
  // make at least four.
  auto metrics =
      awaitAnswer(admin, "/metrics", [&](const Response& r) { return Sample(r.body, auth) >= 4; });
  ASSERT_TRUE(metrics);
  EXPECT_GE(Sample(metrics->body, auth), 4);
  EXPECT_EQ(Sample(metrics->body, R"(tavelin_share_failures_total{kind="unreachable"})"), 0);
  EXPECT_EQ(Sample(metrics->body, "tavelin_share_up"), 0);
  std::regex refused = LogLine("ERROR share refused the credentials share=" + share_->share().url +
                               " user=" + share_->share().user + " status=401");
  // Read after the failures were counted, so the lines they caused can be in it.
  std::vector<std::string> lines = server->process->Lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& line) { return std::regex_match(line, refused); }),
            1);
  for (const std::string& line : lines) EXPECT_EQ(line.find(wrong), std::string::npos) << line;
}

// A bad setting must cost only the feature it configures: the server still starts and serves
// /robots.txt. These servers get nothing but the environment of their case.
TEST_F(Admin, UnusableSettingsAreLoggedAndLeftOff) {
  struct Case {
    std::string name;
    std::vector<EnvChange> env;
    std::string line, tail;
  };
  // "9090" has no host and 70000 is above the highest port, 65535, so both are refused as
  // settings. "nowhere:9090" has the right form and fails only when the listener starts, hence the
  // other message.
  const Case cases[] = {
      {"not host:port",
       {{"ADMIN_ADDR", "9090"}},
       "ERROR invalid setting name=ADMIN_ADDR value=9090 using=none"},
      {"port out of range",
       {{"ADMIN_ADDR", "127.0.0.1:70000"}},
       "ERROR invalid setting name=ADMIN_ADDR value=127.0.0.1:70000 using=none"},
      {"not an address",
       {{"ADMIN_ADDR", "nowhere:9090"}},
       "ERROR admin listener not started addr=nowhere:9090 err=",
       "\"listen tcp nowhere:9090: invalid address\""},
      {"grace without unit",
       {{"SHUTDOWN_GRACE", "10"}},
       "ERROR invalid setting name=SHUTDOWN_GRACE value=10 using=none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = StartServer(c.env);
    ASSERT_TRUE(server);
    EXPECT_TRUE(server->process->FindLine(LogLine(c.line, c.tail), 0, kLineTimeout));
    auto response = Exchange(server->port, RequestText("GET", "/robots.txt"));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
  }
  // The site's own port, which the site holds already.
  uint16_t port = FreePort();
  // The test picks the port itself, because ADMIN_ADDR has to name it before the process runs.
  auto process =
      StartBinary(std::to_string(port), {{"ADMIN_ADDR", "127.0.0.1:" + std::to_string(port)}});
  ASSERT_TRUE(process);
  // In the clash the site keeps the port and only the admin listener is given up.
  ASSERT_TRUE(AwaitListening(*process, port));
  EXPECT_TRUE(process->FindLine(LogLine("ERROR admin listener not started addr=127.0.0.1:" +
                                        std::to_string(port) + " err=\"the site's port\""),
                                0, kLineTimeout));
}

}  // namespace
}  // namespace tavelin::e2e

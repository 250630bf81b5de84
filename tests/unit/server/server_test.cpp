/*
 * Checks the server's configuration parsers, its cache middleware, the whole route table and the
 * request counter. The parser tests are tables of text and expected value; the route tests send
 * one request at a time through the handler that RegisterRoutes returns and look at status,
 * headers and body. Both environment variables are set during static initialisation, so they are
 * in place before a test calls LoadConfig. The Routes fixture builds its handler once and shares
 * it between its tests, while the telemetry test builds another one with counters of its own.
 */
#include "internal/server/server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

#include "internal/server/config.h"
#include "internal/server/telemetry.h"
#include "tests/support/serve_once.h"

namespace tavelin::server {
namespace {

// Compared as one string, so the order of the names and the missing blanks after the commas count
// too.
constexpr std::string_view kVary = "HX-Request,Accept-Language,Accept-Encoding";

// Start-up reaches for the share and Valkey; in these tests nothing answers there, at once.
const bool kNoOutsideServers =
    setenv("WEBDAV_URL", "http://127.0.0.1:9/remote.php/dav/files/test/website", 1) == 0 &&
    setenv("VALKEY_ADDR", "127.0.0.1:9", 1) == 0;

// Text that isn't a whole decimal gives 0, the same as a literal 0, so the result can't tell the
// two apart. The range of a port isn't applied here: 70000 and -1 come back as they are. Digits
// too long for the type stop at its ends, so the long run of nines gives kMax and its negative
// kMin.
TEST(ParsePort, WholeDecimalWithOptionalSignOrZero) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const std::pair<std::string_view, std::int64_t> cases[] = {
      {"", 0},
      {"0", 0},
      {"abc", 0},
      {" 8081", 0},
      {"8081 ", 0},
      {"8081", 8081},
      {"+8081", 8081},
      {"08081", 8081},
      {"-1", -1},
      {"70000", 70000},
      {"+", 0},
      {"-", 0},
      {"1e3", 0},
      {"0x10", 0},
      {"99999999999999999999", kMax},
      {"-99999999999999999999", kMin},
      {"9223372036854775807", kMax},
  };
  // The quotes in the message make the blanks of " 8081" and "8081 " visible when a case fails.
  for (const auto& [text, port] : cases) EXPECT_EQ(parsePort(text), port) << "'" << text << "'";
}

TEST(ParseDuration, TakesNumbersWithUnitsAndNothingElse) {
  using std::chrono::nanoseconds;
  const std::pair<std::string_view, std::optional<nanoseconds>> cases[] = {
      {"10s", std::chrono::seconds(10)},
      {"500ms", std::chrono::milliseconds(500)},
      {"1.5s", std::chrono::milliseconds(1500)},
      {"1m30s", std::chrono::seconds(90)},
      {"2h", std::chrono::hours(2)},
      {"250us", std::chrono::microseconds(250)},
      {"250\xC2\xB5s", std::chrono::microseconds(250)},
      {"7ns", nanoseconds(7)},
      {"0", nanoseconds(0)},
      {"", std::nullopt},
      {"10", std::nullopt},
      {"s", std::nullopt},
      {"-1s", std::nullopt},
      {"+1s", std::nullopt},
      {"1.2.3s", std::nullopt},
      {".s", std::nullopt},
      {"10 s", std::nullopt},
      {"10sec", std::nullopt},
      {"1d", std::nullopt},
      {"300000000h", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parseDuration(text), want) << "'" << text << "'";
}

// A host that holds colons needs brackets, which are dropped from the result: [::1]:9090 gives
// ::1, but ::1:9090 gives nothing. The port is held to stricter rules than in parsePort: no sign,
// no 0, nothing above 65535, and 000009090 is refused although its value would fit.
TEST(ParseHostPort, TakesAHostAndAPortOfOneTo65535) {
  struct Case {
    std::string_view text;
    std::optional<std::pair<std::string, std::uint16_t>> want;
  };
  const Case cases[] = {
      {"127.0.0.1:9090", std::pair{"127.0.0.1", 9090}},
      {"[::1]:9090", std::pair{"::1", 9090}},
      {"localhost:1", std::pair{"localhost", 1}},
      {"127.0.0.1:65535", std::pair{"127.0.0.1", 65535}},
      {"127.0.0.1:0", std::nullopt},
      {"127.0.0.1:65536", std::nullopt},
      {"127.0.0.1:+80", std::nullopt},
      {"127.0.0.1:", std::nullopt},
      {":9090", std::nullopt},
      {"9090", std::nullopt},
      {"::1:9090", std::nullopt},
      {"127.0.0.1:000009090", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<HostPort> got = parseHostPort(c.text);
    // Both must agree on holding a value before the block below, which reads c.want after looking
    // at got alone. ASSERT leaves the test here if they differ.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->host, c.want->first);
      EXPECT_EQ(got->port, c.want->second);
    }
  }
}

// The age is written in whole seconds, and 0.6 becomes 1 rather than 0, which would have told
// caches not to reuse the answer without asking.
TEST(CacheMiddleware, SetsHeadersBeforeTheNextHandlerRuns) {
  for (auto [age, value] :
       {std::pair{45.0, "public, max-age=45"}, std::pair{86400.0, "public, max-age=86400"},
        std::pair{0.6, "public, max-age=1"}}) {
    // Filled by the innermost handler, so a match with value shows that the header was there when
    // that handler started and wasn't added on the way back.
    std::string seen_inside;
    http::Handler handler = cacheMiddleware(std::chrono::duration<double>(age))(
        [&](http::ResponseWriter& w, http::Request&) -> boost::asio::awaitable<void> {
          seen_inside = w.Header().Get("Cache-Control");
          co_return;
        });
    http::Request request = support::NewRequest("GET", "/");
    support::Response r = support::ServeOnce(
        [&](http::ResponseWriter& w, http::Request& req) {
          // Set ahead of the middleware, so the check on Cache-Control below also shows that an
          // earlier value is replaced.
          w.Header().Set("Cache-Control", "no-store");
          // The lambda is no coroutine itself; it hands on the awaitable of the inner handler for
          // ServeOnce to run.
          return handler(w, req);
        },
        request);
    EXPECT_EQ(seen_inside, value);
    EXPECT_EQ(r.header.Get("Cache-Control"), value);
    EXPECT_EQ(r.header.Get("Vary"), kVary);
  }
}

// Builds the route table once for the whole suite. The tests share that one handler, so none of
// them may count on a fresh server.
class Routes : public ::testing::Test {
 protected:
  // The Server is a temporary that is gone after this statement, so the handler has to keep alive
  // by itself whatever it uses.
  static void SetUpTestSuite() { root_ = new http::Handler(Server(LoadConfig()).RegisterRoutes()); }
  static support::Response Serve(std::string method, std::string_view target) {
    http::Request request = support::NewRequest(std::move(method), target);
    return support::ServeOnce(*root_, request);
  }
  static http::Handler* root_;
};
http::Handler* Routes::root_ = nullptr;

// A file at its root address may be kept for a day, the same file under a language for 45 seconds.
// GET /css/ and /favicon.png/ aren't taken as static files: they get a 302 with the short
// lifetime. The missing file comes without a lifetime, so that a 404 isn't given one by the
// fallback.
TEST_F(Routes, StaticFilesAndTheFallbackCarryTheirCacheLifetimes) {
  const std::tuple<std::string_view, std::string_view, int, std::string_view, std::string_view>
      cases[] = {
          {"GET", "/css/output.css", 200, "text/css; charset=utf-8", "public, max-age=86400"},
          {"POST", "/js/htmx.min.js", 200, "text/javascript; charset=utf-8",
           "public, max-age=86400"},
          {"GET", "/css/input.css", 200, "text/css; charset=utf-8", "public, max-age=86400"},
          {"HEAD", "/favicon.png", 200, "image/png", "public, max-age=86400"},
          {"GET", "/robots.txt", 200, "text/plain; charset=utf-8", "public, max-age=86400"},
          {"GET", "/fonts/Outfit-Latin-Variable.woff2", 200, "font/woff2", "public, max-age=86400"},
          {"GET", "/de/css/output.css", 200, "text/css; charset=utf-8", "public, max-age=45"},
          {"GET", "/de/js/htmx.min.js", 200, "text/javascript; charset=utf-8",
           "public, max-age=45"},
          {"GET", "/de/js/missing.js", 404, "text/plain; charset=utf-8", ""},
          {"GET", "/css/", 302, "text/html; charset=utf-8", "public, max-age=45"},
          {"GET", "/favicon.png/", 302, "text/html; charset=utf-8", "public, max-age=45"},
      };
  for (const auto& [method, target, status, type, cache] : cases) {
    support::Response r = Serve(std::string(method), target);
    EXPECT_EQ(r.status, status) << method << " " << target;
    EXPECT_EQ(r.header.Get("Content-Type"), type) << target;
    EXPECT_EQ(r.header.Get("Cache-Control"), cache) << target;
    // Expected on the 404 as well, where Cache-Control is empty.
    EXPECT_EQ(r.header.Get("Vary"), kVary) << target;
  }
}

// GET and HEAD of one segment belong to the content page; every other method reaches the
// fallback, which lists a folder under a language just as without one.
TEST_F(Routes, FoldersUnderALanguageAreListedWithTheFinalSlashAndRedirectedWithout) {
  // The last target shows that a query leaves the listing as it is.
  for (std::string_view target : {"/de/css/", "/en/fonts/", "/de/css/?v=1"}) {
    support::Response r = Serve("POST", target);
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_EQ(r.header.Get("Content-Type"), "text/html; charset=utf-8") << target;
    EXPECT_EQ(r.header.Get("Cache-Control"), "public, max-age=45") << target;
  }
  EXPECT_NE(Serve("POST", "/de/css/").body.find("<a href=\"output.css\">output.css</a>"),
            std::string::npos);
  // Location is relative and resolves against the folder of the request: css/ seen from /de/css
  // leads to /de/css/. The query moves along, so css?v=1 becomes css/?v=1.
  const std::pair<std::string_view, std::string_view> redirects[] = {
      {"/de/css", "css/"},
      {"/de/css?v=1", "css/?v=1"},
      {"/en/fonts", "fonts/"},
  };
  for (const auto& [target, location] : redirects) {
    support::Response r = Serve("POST", target);
    EXPECT_EQ(r.status, 301) << target;
    EXPECT_EQ(r.header.Get("Location"), location) << target;
  }
}

// Here Location is an absolute path, unlike the relative ones for folders, and the doubled slash
// is gone after a single redirect.
TEST_F(Routes, UncleanPathsAreRedirectedByTheOuterTableWithoutCacheHeaders) {
  support::Response r = Serve("GET", "/de//about");
  EXPECT_EQ(r.status, 301);
  EXPECT_EQ(r.header.Get("Location"), "/de/about");
  // Has is asked rather than Get, since an empty string from Get would also fit a header that is
  // set to nothing.
  EXPECT_FALSE(r.header.Has("Cache-Control"));
  EXPECT_FALSE(r.header.Has("Vary"));
}

TEST_F(Routes, RobotsFileHasFiveLinesNamingTheOrigin) {
  support::Response r = Serve("GET", "/robots.txt");
  EXPECT_TRUE(r.body.starts_with("User-agent: *\nAllow: /\n\n# Host\nHost: https://")) << r.body;
  EXPECT_TRUE(r.body.ends_with("\n"));
  // The beginning checked above already holds four line ends. With five in all and one of them
  // closing the body, the Host line must be the last.
  EXPECT_EQ(std::count(r.body.begin(), r.body.end(), '\n'), 5);
}

// Each answer counts under the route that gave it, whatever the language prefix.
TEST(Telemetry, CountsAnswersByRouteKindAndStatusClass) {
  // Declared before root, whose server gets its address, so it is destroyed after the handler that
  // counts into it.
  Telemetry telemetry;
  http::Handler root = Server(LoadConfig(), &telemetry).RegisterRoutes();
  struct Case {
    std::string_view method, target, series;
  };
  // The route label names what answered, not what the address looks like: POST /de/about reaches
  // the static fallback and counts as static, while redirects count as other. The 5xx rows rest on
  // the share not answering at the address set above.
  const Case cases[] = {
      {"GET", "/robots.txt", R"(route="static",code="2xx")"},
      {"POST", "/favicon.png", R"(route="static",code="2xx")"},
      {"GET", "/de/css/output.css", R"(route="static",code="2xx")"},
      {"GET", "/de/js/missing.js", R"(route="static",code="4xx")"},
      {"POST", "/de/about", R"(route="static",code="4xx")"},
      {"GET", "/de/", R"(route="page",code="5xx")"},
      {"GET", "/en/about", R"(route="page",code="5xx")"},
      {"GET", "/de/images/abc", R"(route="image",code="5xx")"},
      {"GET", "/about", R"(route="other",code="3xx")"},
      {"GET", "/de//about", R"(route="other",code="3xx")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // Closing brace and blank are part of the search text, so the number begins right behind the
    // match.
    std::string sample = "tavelin_http_requests_total{" + std::string(c.series) + "} ";
    // Cuts the current value out of the metrics text, from behind the sample's name and labels to
    // the end of that line.
    auto count = [&] {
      std::string metrics = telemetry.Metrics();
      std::size_t at = metrics.find(sample);
      return at == std::string::npos
                 ? std::string("none")
                 : metrics.substr(at + sample.size(), metrics.find('\n', at) - at - sample.size());
    };
    // Taken anew for each case because cases share a series: the first three all raise static 2xx.
    // std::stoi throws on "none", so a series has to be in the metrics text before its first
    // request.
    std::string before = count();
    http::Request request = support::NewRequest(std::string(c.method), c.target);
    support::ServeOnce(root, request);
    // Read as soon as ServeOnce returns, so the answer has to be counted by then.
    EXPECT_EQ(count(), std::to_string(std::stoi(before) + 1));
  }
}

}  // namespace
}  // namespace tavelin::server

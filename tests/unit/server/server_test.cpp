#include "internal/server/server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

#include "tests/support/serve_once.h"

namespace tavelin::server {
namespace {

constexpr std::string_view kVary = "HX-Request,Accept-Language,Accept-Encoding";

// Start-up reaches for the share and Valkey; in these tests nothing answers there, at once.
const bool kNoOutsideServers =
    setenv("WEBDAV_URL", "http://127.0.0.1:9/remote.php/dav/files/test/website", 1) == 0 &&
    setenv("VALKEY_ADDR", "127.0.0.1:9", 1) == 0;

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
  for (const auto& [text, port] : cases) EXPECT_EQ(parsePort(text), port) << "'" << text << "'";
}

TEST(CacheMiddleware, SetsHeadersBeforeTheNextHandlerRuns) {
  for (auto [age, value] :
       {std::pair{45.0, "public, max-age=45"}, std::pair{86400.0, "public, max-age=86400"},
        std::pair{0.6, "public, max-age=1"}}) {
    std::string seen_inside;
    http::Handler handler = cacheMiddleware(std::chrono::duration<double>(age))(
        [&](http::ResponseWriter& w, http::Request&) -> boost::asio::awaitable<void> {
          seen_inside = w.Header().Get("Cache-Control");
          co_return;
        });
    http::Request request = http::NewRequest("GET", "/");
    http::Response r = http::ServeOnce(
        [&](http::ResponseWriter& w, http::Request& req) {
          w.Header().Set("Cache-Control", "no-store");
          return handler(w, req);
        },
        request);
    EXPECT_EQ(seen_inside, value);
    EXPECT_EQ(r.header.Get("Cache-Control"), value);
    EXPECT_EQ(r.header.Get("Vary"), kVary);
  }
}

class Routes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { root_ = new http::Handler(Server(8080).RegisterRoutes()); }
  static http::Response Serve(std::string method, std::string_view target) {
    http::Request request = http::NewRequest(std::move(method), target);
    return http::ServeOnce(*root_, request);
  }
  static http::Handler* root_;
};
http::Handler* Routes::root_ = nullptr;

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
    http::Response r = Serve(std::string(method), target);
    EXPECT_EQ(r.status, status) << method << " " << target;
    EXPECT_EQ(r.header.Get("Content-Type"), type) << target;
    EXPECT_EQ(r.header.Get("Cache-Control"), cache) << target;
    EXPECT_EQ(r.header.Get("Vary"), kVary) << target;
  }
}

// GET and HEAD of one segment belong to the content page; every other method reaches the
// fallback, which lists a folder under a language just as without one.
TEST_F(Routes, FoldersUnderALanguageAreListedWithTheFinalSlashAndRedirectedWithout) {
  for (std::string_view target : {"/de/css/", "/en/fonts/", "/de/css/?v=1"}) {
    http::Response r = Serve("POST", target);
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_EQ(r.header.Get("Content-Type"), "text/html; charset=utf-8") << target;
    EXPECT_EQ(r.header.Get("Cache-Control"), "public, max-age=45") << target;
  }
  EXPECT_NE(Serve("POST", "/de/css/").body.find("<a href=\"output.css\">output.css</a>"),
            std::string::npos);
  const std::pair<std::string_view, std::string_view> redirects[] = {
      {"/de/css", "css/"},
      {"/de/css?v=1", "css/?v=1"},
      {"/en/fonts", "fonts/"},
  };
  for (const auto& [target, location] : redirects) {
    http::Response r = Serve("POST", target);
    EXPECT_EQ(r.status, 301) << target;
    EXPECT_EQ(r.header.Get("Location"), location) << target;
  }
}

TEST_F(Routes, UncleanPathsAreRedirectedByTheOuterTableWithoutCacheHeaders) {
  http::Response r = Serve("GET", "/de//about");
  EXPECT_EQ(r.status, 301);
  EXPECT_EQ(r.header.Get("Location"), "/de/about");
  EXPECT_FALSE(r.header.Has("Cache-Control"));
  EXPECT_FALSE(r.header.Has("Vary"));
}

TEST_F(Routes, RobotsFileHasFiveLinesNamingTheOrigin) {
  http::Response r = Serve("GET", "/robots.txt");
  EXPECT_TRUE(r.body.starts_with("User-agent: *\nAllow: /\n\n# Host\nHost: https://")) << r.body;
  EXPECT_TRUE(r.body.ends_with("\n"));
  EXPECT_EQ(std::count(r.body.begin(), r.body.end(), '\n'), 5);
}

}  // namespace
}  // namespace tavelin::server

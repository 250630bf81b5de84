#include <gtest/gtest.h>

#include "tests/e2e/server.h"

namespace tavelin::e2e {
namespace {

class Routing : public ServerSuite {};

TEST_F(Routing, RedirectsCarryTheirCacheHeaders) {
  struct Case {
    std::string_view method, target, accept_language;
    int status;
    std::string_view location;
    bool cached;  // the 45-second layer ran: "Cache-Control" and "Vary"
  };
  const Case cases[] = {
      {"GET", "/", "en-US,en;q=0.9", 302, "/en/", true},
      {"GET", "/", "fr-CH, fr;q=0.9, en;q=0.8", 302, "/en/", true},
      {"GET", "/about?x=1&y=2", "", 302, "/de/about?x=1&y=2", true},
      {"GET", "/about?", "", 302, "/de/about", true},
      {"GET", "/EN/about", "", 302, "/de/EN/about", true},
      {"GET", "/deutsch", "", 302, "/de/deutsch", true},
      // No static route matches these, so they are language redirects too.
      {"GET", "/css/", "", 302, "/de/css/", true},
      {"GET", "/favicon.png/", "", 302, "/de/favicon.png/", true},
      {"POST", "/about", "en", 302, "/en/about", true},
      // Control bytes of the decoded path never reach the header raw.
      {"GET", "/a%00b%7F%0D%0Ac", "", 302, "/de/a%00b%7f%0d%0ac", true},
      // An unclean path is answered by the outer table itself, before any cache layer.
      {"GET", "/de//about", "", 301, "/de/about", false},
      {"GET", "/de/./x/../about?q=1", "", 301, "/de/about?q=1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.target) +
                 " Accept-Language: " + std::string(c.accept_language));
    std::string headers;
    if (!c.accept_language.empty()) {
      headers = "Accept-Language: " + std::string(c.accept_language) + "\r\n";
    }
    auto response = Exchange(port(), RequestText(c.method, c.target, headers));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->Header("Location"), c.location);
    EXPECT_EQ(response->Header("Cache-Control"),
              c.cached ? std::optional<std::string>("public, max-age=45") : std::nullopt);
    EXPECT_EQ(response->Header("Vary"),
              c.cached ? std::optional<std::string>("HX-Request,Accept-Language,Accept-Encoding")
                       : std::nullopt);
  }
}

TEST_F(Routing, RequestLogShowsThePathAfterTheLanguagePrefixIsRemoved) {
  struct Case {
    std::string_view method, target, logged;
  };
  const Case cases[] = {
      {"GET", "/favicon.png", "method=GET path=/favicon.png"},
      {"GET", "/de/css/output.css", "method=GET path=/css/output.css"},
      {"GET", "/de/css/", "method=GET path=/css"},
      {"GET", "/about", "method=GET path=/about"},
      {"HEAD", "/de", "method=HEAD path=/"},
      {"POST", "/robots.txt", "method=POST path=/robots.txt"},
      // Space and quote make the value quoted; a line break cannot start a line of its own.
      {"GET", "/a%20b%22c", R"(method=GET path="/a b\"c")"},
      {"GET", "/x%0AINFO%20forged", R"(method=GET path="/x\nINFO forged")"},
  };
  size_t from = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.target));
    auto response = Exchange(port(), RequestText(c.method, c.target), c.method == "HEAD");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->Header("Location").value_or("").find_first_of("\r\n"), std::string::npos);
    // Lines come in request order, since each request ends before the next is sent.
    auto line = process().FindLine(
        LogLine("INFO request " + std::string(c.logged), R"( duration=\d+(\.\d+)?(ns|µs|ms|s))"),
        from, kLineTimeout);
    ASSERT_TRUE(line);
    from = *line + 1;
  }
  for (const std::string& line : process().Lines()) {
    EXPECT_FALSE(line.starts_with("INFO forged")) << line;
  }
}

}  // namespace
}  // namespace tavelin::e2e

#include "internal/handlers/handlefeed/handlefeed.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "internal/components/images/uid.h"
#include "internal/components/translate/translate.h"
#include "internal/platform/http/mux.h"
#include "internal/templer/templer.h"
#include "tests/support/fake_fs.h"
#include "tests/support/log_capture.h"
#include "tests/support/serve_once.h"

namespace tavelin::handlefeed {
namespace {

using coro::RunToEnd;
using support::FakeFS;

constexpr std::string_view kOrigin = "https://example.org";

support::Response feedOf(FakeFS& fs) {
  support::LogCapture quiet;
  page::Service service = RunToEnd(page::New(fs, {.covers = images::HiddenFiles::kRefused}));
  auto mux = std::make_shared<http::ServeMux>();
  mux->Handle("GET /feed.xml", New(service, std::string(kOrigin)));
  http::Handler handler =
      templer::Middleware(translate::New()->Middleware(http::Serve(std::move(mux))));
  http::Request request = support::NewRequest("GET", "/de/feed.xml");
  return support::ServeOnce(handler, request);
}

// Every address of an entry's text is absolute: a reader shows it away from the site.
TEST(Feed, AnEntrysAddressesAreAbsolute) {
  struct Case {
    std::string markdown;
    std::string content;  // as it stands escaped in the feed
  };
  std::string image = images::UIDFromPath("/p/bild.png").value();
  const Case cases[] = {
      {"![Bild](bild.png)", "src=&#34;https://example.org/images/" + image + "&#34;"},
      {"[Seite](../r/)", "href=&#34;https://example.org/de/r&#34;"},
      {"## Teil\n\n[hier](#teil)", "href=&#34;https://example.org/de/p#teil&#34;"},
      {"[fremd](https://other.example/x)", "href=&#34;https://other.example/x&#34;"},
      {"[Pfad](//other.example/x)", "href=&#34;//other.example/x&#34;"},
      {"`src=\"/x\"` im Text", "src=&amp;#34;/x&amp;#34;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markdown);
    FakeFS fs;
    fs.AddDir("/p/");
    fs.AddFile("/p/bild.png", "image/png");
    fs.AddFile("/p/index.de.md", "text/markdown", "# P\n\n" + c.markdown + "\n");
    fs.AddDir("/q/");
    fs.AddFile("/q/index.de.md", "text/markdown", "---\ndraft: true\n---\n# Q\n");
    fs.AddDir("/r/");
    support::Response feed = feedOf(fs);
    EXPECT_EQ(feed.status, 200);
    EXPECT_NE(feed.body.find(c.content), std::string::npos) << feed.body;
    // A draft and a folder without text are no entries.
    EXPECT_EQ(feed.body.find("<title>Q</title>"), std::string::npos) << feed.body;
    EXPECT_EQ(feed.body.find("<title>r</title>"), std::string::npos) << feed.body;
  }
}

TEST(Feed, AShareThatFailsIsA500KeptByNoCache) {
  FakeFS fs;
  fs.Fail("ReadDir /", errors::New("share unreachable"));
  support::Response feed = feedOf(fs);
  EXPECT_EQ(feed.status, 500);
  EXPECT_EQ(feed.header.Get("Cache-Control"), "no-store");
}

}  // namespace
}  // namespace tavelin::handlefeed

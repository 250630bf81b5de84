#include "internal/handlers/handlesite/handlesite.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/components/translate/translate.h"
#include "internal/platform/http/mux.h"
#include "internal/templer/templer.h"
#include "tests/support/fake_fs.h"
#include "tests/support/log_capture.h"
#include "tests/support/serve_once.h"
#include "web/pages/error_page.h"

namespace tavelin::handlesite {
namespace {

using coro::RunToEnd;
using support::FakeFS;

http::Headers htmx() {
  http::Headers header;
  header.Set("HX-Request", "true");
  return header;
}

// The site's pages behind the language middleware, over the real page service on an in-memory
// share, set up as the markdown site is.
support::Response serve(FakeFS& fs, std::string_view target, bool boosted) {
  support::LogCapture quiet;
  support::LogCapture quiet_stdout(1);
  page::Service service = RunToEnd(page::New(fs, {.covers = images::HiddenFiles::kRefused}));
  auto mux = std::make_shared<http::ServeMux>();
  mux->Handle("GET /{$}", Home(service));
  mux->Handle("GET /{uid}", Page(service));
  http::Handler handler =
      templer::Middleware(translate::New()->Middleware(http::Serve(std::move(mux))));
  http::Request request = support::NewRequest("GET", target, boosted ? htmx() : http::Headers{});
  return support::ServeOnce(handler, request);
}

void site(FakeFS& fs) {
  fs.AddDir("/reisen/");
  fs.AddFile("/reisen/index.de.md", "text/markdown", "# Reisen\n\nAm Meer.\n");
  fs.AddFile("/reisen/cover.jpg", "image/jpeg", "jpeg");
  fs.AddDir("/_entwurf/");
  fs.AddFile("/_entwurf/index.md", "text/markdown", "# Entwurf\n");
  fs.AddDir("/ohne/");
  fs.AddFile("/ohne/index.md", "text/markdown", "no heading\n");
  fs.AddFile("/notiz.txt", "text/plain", "x");
}

void shareDown(FakeFS& fs) {
  site(fs);
  fs.Fail("ReadDir /", errors::New("share unreachable"));
}

// Every answer of the two routes: the page or the error page, whole or for a boosted
// navigation, and only the error pages kept from every cache.
TEST(SitePages, AnswerWithThePageOrTheErrorPage) {
  struct Case {
    std::string name;
    void (*share)(FakeFS&);
    std::string target;
    bool boosted;
    int status;
    std::string shows;
  };
  const std::string not_found = pages::ErrorTitle(404, "de");
  const std::string failed = pages::ErrorTitle(500, "de");
  const Case cases[] = {
      {"home", site, "/de/", false, 200, "Reisen"},
      {"home boosted", site, "/de/", true, 200, "Reisen"},
      {"page", site, "/de/reisen", false, 200, "Am Meer."},
      {"page boosted", site, "/de/reisen", true, 200, "Am Meer."},
      {"no such folder", site, "/de/nirgends", false, 404, not_found},
      {"no such folder boosted", site, "/de/nirgends", true, 404, not_found},
      {"hidden folder", site, "/de/_entwurf", false, 404, not_found},
      {"plain file", site, "/de/notiz.txt", false, 404, not_found},
      {"no title", site, "/de/ohne", false, 500, failed},
      {"no title boosted", site, "/de/ohne", true, 500, failed},
      {"home, share down", shareDown, "/de/", false, 500, failed},
      {"page, share down", shareDown, "/de/reisen", false, 500, failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFS fs;
    c.share(fs);
    support::Response answer = serve(fs, c.target, c.boosted);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.header.Get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(answer.header.Get("Cache-Control"), c.status == 200 ? "" : "no-store");
    EXPECT_EQ(answer.body.starts_with("<!doctype html><html lang=\"de\">"), !c.boosted)
        << answer.body;
    EXPECT_NE(answer.body.find(c.shows), std::string::npos) << answer.body;
  }
}

}  // namespace
}  // namespace tavelin::handlesite

/*
 * Checks the site's home and content pages end to end: a real page service reads an in-memory
 * share, and the two routes run behind the language and page middleware. serve builds fresh routes
 * for one request and returns the answer with its warnings, which suits the table of pages and
 * error pages. KeptRoutes holds one set of routes over several requests, as the tests of
 * conditional requests and of kept answers need. A share is filled by site, or by shareDown, which
 * also makes its root listing fail.
 */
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

struct Served {
  support::Response answer;
  std::vector<std::string> warnings;
};

// The site's pages behind the language middleware, over the real page service on an in-memory
// share, set up as the markdown site is; with the WARN lines the answer gave.
Served serve(FakeFS& fs, std::string_view target, bool boosted) {
  // Opened before the service is built, so it also takes what the set-up logs; those lines are
  // counted below and cut off.
  support::LogCapture log;
  support::LogCapture quiet_stdout(1);
  page::Service service = RunToEnd(page::New(fs, {.covers = images::HiddenFiles::kRefused}));
  auto mux = std::make_shared<http::ServeMux>();
  // With the language prefix taken off, /de/ reaches the first pattern and /de/reisen the second,
  // with uid reisen.
  mux->Handle("GET /{$}", Home(service, {.origin = "https://example.org"}));
  mux->Handle("GET /{uid}", Page(service, {.origin = "https://example.org"}));
  http::Handler handler =
      templer::Middleware(translate::New()->Middleware(http::Serve(std::move(mux))));
  http::Request request = support::NewRequest("GET", target, boosted ? htmx() : http::Headers{});
  std::vector<std::string> before = log.Matching(" WARN ");
  support::Response answer = support::ServeOnce(handler, request);
  std::vector<std::string> warnings = log.Matching(" WARN ");
  // Keeps only the warnings of the request. With two lines from the set-up and one from the
  // answer, the first two go and one is left.
  warnings.erase(warnings.begin(), warnings.begin() + static_cast<long>(before.size()));
  return {std::move(answer), std::move(warnings)};
}

void site(FakeFS& fs) {
  fs.AddDir("/reisen/");
  fs.AddFile("/reisen/index.de.md", "text/markdown", "# Reisen\n\nAm Meer.\n");
  fs.AddFile("/reisen/cover.jpg", "image/jpeg", "jpeg");
  // Has an index and a heading like a real page, so only the leading underscore of its name can
  // make it a 404.
  fs.AddDir("/_entwurf/");
  fs.AddFile("/_entwurf/index.md", "text/markdown", "# Entwurf\n");
  fs.AddDir("/ohne/");
  fs.AddFile("/ohne/index.md", "text/markdown", "no heading\n");
  fs.AddFile("/notiz.txt", "text/plain", "x");
}

void shareDown(FakeFS& fs) {
  site(fs);
  // The folders are there, yet the listing of the root fails, so pages answer 500 and not 404. The
  // service can still be built; the failure shows in the request.
  fs.Fail("ReadDir /", errors::New("share unreachable"));
}

// Every answer of the two routes: the page or the error page, whole or for a boosted
// navigation, and only the error pages kept from every cache. A content page's error page is a
// WARN line naming the page and the error; a name that is no page is none.
TEST(SitePages, AnswerWithThePageOrTheErrorPage) {
  struct Case {
    std::string name;
    void (*share)(FakeFS&);
    std::string target;
    bool boosted;
    int status;
    std::string shows;
    // Empty means that no WARN line may appear. The home page's 500 is such a case, while the
    // content page's 500 must give one.
    std::string warning{};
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
      {"no title: the folder's name", site, "/de/ohne", false, 200, ">ohne</h1>", ""},
      {"no title boosted", site, "/de/ohne", true, 200, ">ohne</h1>", ""},
      {"home, share down", shareDown, "/de/", false, 500, failed},
      {"page, share down", shareDown, "/de/reisen", false, 500, failed,
       "page failed page=reisen err=\"share unreachable\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFS fs;
    c.share(fs);
    auto [answer, warnings] = serve(fs, c.target, c.boosted);
    if (c.warning.empty()) {
      // The streamed part runs only when the check fails, and then there is a first warning to
      // show.
      EXPECT_TRUE(warnings.empty()) << warnings.front();
    } else {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_NE(warnings[0].find(" WARN " + c.warning), std::string::npos) << warnings[0];
    }
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.header.Get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(answer.header.Get("Cache-Control"),
              c.status == 200 ? "public, max-age=0, must-revalidate" : "no-store");
    // Error pages carry no tag, so a client has nothing to revalidate them with.
    EXPECT_EQ(answer.header.Has("ETag"), c.status == 200);
    EXPECT_EQ(answer.body.starts_with("<!DOCTYPE html><html lang=\"de\">"), !c.boosted)
        << answer.body;
    EXPECT_NE(answer.body.find(c.shows), std::string::npos) << answer.body;
  }
}

// The site's routes kept for several requests, as a server keeps them.
class KeptRoutes {
 public:
  // mirror may be null. The routes keep the pointer and look at it on later requests, so the state
  // must outlive this object.
  KeptRoutes(FakeFS& fs, const filesystem::MirrorState* mirror)
      : service_(RunToEnd(page::New(fs, {.covers = images::HiddenFiles::kRefused}))) {
    auto mux = std::make_shared<http::ServeMux>();
    mux->Handle("GET /{$}", Home(service_, {.mirror = mirror}));
    mux->Handle("GET /{uid}", Page(service_, {.mirror = mirror}));
    handler_ = templer::Middleware(translate::New()->Middleware(http::Serve(std::move(mux))));
  }
  support::Response Get(std::string_view target, http::Headers header = {}) {
    support::LogCapture quiet;
    support::LogCapture quiet_stdout(1);
    http::Request request = support::NewRequest("GET", target, std::move(header));
    return support::ServeOnce(handler_, request);
  }

 private:
  page::Service service_;
  http::Handler handler_;
};

http::Headers with(std::string_view name, std::string_view value) {
  http::Headers header;
  header.Set(name, value);
  return header;
}

// A request that names what it holds gets 304 without a body when that is still the page: by its
// tag first, else by its date.
TEST(SitePages, AnswerConditionalRequestsWith304) {
  FakeFS fs;
  site(fs);
  KeptRoutes routes(fs, nullptr);
  for (std::string_view target : {"/de/", "/de/reisen"}) {
    SCOPED_TRACE(target);
    support::Response first = routes.Get(target);
    ASSERT_EQ(first.status, 200);
    std::string etag(first.header.Get("ETag"));
    std::string modified(first.header.Get("Last-Modified"));
    ASSERT_TRUE(etag.starts_with("W/\"")) << etag;
    ASSERT_FALSE(modified.empty());
    struct Case {
      std::string name;
      http::Headers header;
      int status;
    };
    // The tag has the form W/"...", and substr(2) drops the W/: If-None-Match compares weakly, so
    // the strong form of the same tag matches as well. A date that cannot be read is ignored and
    // the page is sent whole.
    const Case cases[] = {
        {"its tag", with("If-None-Match", etag), 304},
        {"its tag among others", with("If-None-Match", "\"x\", " + etag.substr(2)), 304},
        {"any tag", with("If-None-Match", "*"), 304},
        {"another tag", with("If-None-Match", "W/\"0\""), 200},
        {"its date", with("If-Modified-Since", modified), 304},
        {"a later date", with("If-Modified-Since", "Fri, 01 Jan 2100 00:00:00 GMT"), 304},
        {"an earlier date", with("If-Modified-Since", "Wed, 31 Dec 1969 00:00:00 GMT"), 200},
        {"a date that is none", with("If-Modified-Since", "gestern"), 200},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      support::Response answer = routes.Get(target, c.header);
      EXPECT_EQ(answer.status, c.status);
      // The tag is the same on a 304 and on a 200, so a client can go on using it.
      EXPECT_EQ(answer.header.Get("ETag"), etag);
      EXPECT_EQ(answer.body.empty(), c.status == 304);
    }
  }
}

// With a watcher's state, an answer is rendered once per version of the content, in both forms.
TEST(SitePages, RenderEachAnswerOncePerVersion) {
  FakeFS fs;
  site(fs);
  filesystem::MirrorState mirror(std::chrono::seconds(10));
  KeptRoutes routes(fs, &mirror);
  support::Response first = routes.Get("/de/reisen");
  ASSERT_EQ(first.status, 200);
  // The share's calls so far are the measure: the repeated request and the gzipped one must add
  // none.
  std::size_t calls = fs.Calls().size();
  support::Response again = routes.Get("/de/reisen");
  EXPECT_EQ(again.body, first.body);
  EXPECT_EQ(again.header.Get("ETag"), first.header.Get("ETag"));
  support::Response gzipped = routes.Get("/de/reisen", with("Accept-Encoding", "gzip"));
  EXPECT_EQ(gzipped.header.Get("Content-Encoding"), "gzip");
  EXPECT_EQ(fs.Calls().size(), calls) << "the share was read again";

  // The file changes while the version stays, so the old body is still sent. Raising the version
  // is what makes the next request read the share again.
  fs.AddFile("/reisen/index.de.md", "text/markdown", "# Reisen\n\nIm Gebirge.\n");
  EXPECT_EQ(routes.Get("/de/reisen").body, first.body);
  mirror.SetVersion(mirror.Version() + 1);
  support::Response changed = routes.Get("/de/reisen");
  EXPECT_NE(changed.body.find("Im Gebirge."), std::string::npos) << changed.body;
  EXPECT_NE(changed.header.Get("ETag"), first.header.Get("ETag"));
}

}  // namespace
}  // namespace tavelin::handlesite

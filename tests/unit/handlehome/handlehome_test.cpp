#include "internal/handlers/handlehome/handlehome.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/components/images/uid.h"
#include "internal/components/translate/translate.h"
#include "internal/platform/http/mux.h"
#include "internal/templer/templer.h"
#include "tests/support/fake_fs.h"
#include "tests/support/log_capture.h"
#include "tests/support/serve_once.h"

namespace tavelin::handlehome {
namespace {

using coro::RunToEnd;
using support::FakeFS;
using support::LogCapture;

std::string tile(std::string_view src, std::string_view href, std::string_view title) {
  return "<div class=\"grid grid-cols-1 grid-rows-1\"><img src=\"" + std::string(src) +
         "\" fetchpriority=\"high\" class=\"row-start-1 col-start-1 pointer-events-none w-full "
         "h-96 object-cover\"><div class=\"row-start-1 col-start-1\"><a class=\"flex "
         "items-center justify-center h-full \" href=\"" +
         std::string(href) +
         "\" preload=\"mouseover\"><h2 class=\"text-3xl font-bold text-white hover:underline "
         "text-shadow-lg\">" +
         std::string(title) + "</h2></a></div></div>";
}

// The page routes behind the request-path capture and the language middleware, over the real
// page service on an in-memory share.
class PageRoutes : public ::testing::Test {
 protected:
  PageRoutes() {
    fs_.AddDir("/travel/");
    fs_.AddFile("/travel/index.md", "text/markdown", "# Fish & <Chips>\n");
    fs_.AddFile("/travel/cover.jpg", "image/jpeg", "jpeg");
    fs_.AddDir("/Grüße aus Köln/");
    fs_.AddFile("/Grüße aus Köln/index.de.md", "text/markdown", "# Köln\n");
    fs_.AddDir("/_drafts/");
    fs_.AddFile("/_drafts/index.md", "text/markdown", "# Draft\n");
  }

  support::Response serve(std::string method, std::string_view target, http::Headers header = {}) {
    LogCapture quiet_stdout(1);
    page::Service service = RunToEnd(page::New(fs_));
    auto mux = std::make_shared<http::ServeMux>();
    mux->Handle("GET /{$}", Home(service));
    mux->Handle("GET /{uid}", Page(service));
    http::Handler handler =
        templer::Middleware(translate_->Middleware(http::Serve(std::move(mux))));
    http::Request request = support::NewRequest(std::move(method), target, std::move(header));
    support::Response answer = support::ServeOnce(handler, request);
    stdout_lines_ = quiet_stdout.Lines();
    return answer;
  }
  static http::Headers htmx() {
    http::Headers header;
    header.Set("HX-Request", "true");
    return header;
  }
  static std::string uidOf(std::string_view path) {
    Result<std::string> uid = images::UIDFromPath(path);
    EXPECT_TRUE(uid.ok());
    return uid.ok() ? uid.value() : "";
  }

  FakeFS fs_;
  std::shared_ptr<const translate::Service> translate_ = translate::New();
  std::vector<std::string> stdout_lines_;
};

TEST_F(PageRoutes, HomeListsEveryPageAsATile) {
  const std::string tiles =
      tile("/images/" + uidOf("/travel/cover.jpg"), "/travel", "Fish &amp; &lt;Chips&gt;") +
      tile("/images/", "/Grüße aus Köln", "Köln");
  for (std::string_view target : {"/de/", "/de"}) {
    LogCapture log;
    support::Response body = serve("GET", target, htmx());
    EXPECT_EQ(body.status, 200);
    EXPECT_EQ(body.header.Get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(body.body, tiles);
    EXPECT_EQ(stdout_lines_, (std::vector<std::string>{"layout:  true"}));
    EXPECT_TRUE(log.Matching(" ERROR ").empty());
  }

  LogCapture log;
  support::Response full = serve("GET", "/de/", {});
  EXPECT_EQ(full.status, 200);
  EXPECT_TRUE(full.body.starts_with("<!doctype html><html lang=\"de\">")) << full.body;
  EXPECT_TRUE(full.body.ends_with("<main class=\"text-white\">" + tiles + "</main></body></html>"))
      << full.body;
}

TEST_F(PageRoutes, AContentPageIsTheSamplePageForAnyReadableFolder) {
  for (std::string_view target :
       {"/de/travel", "/de/travel/", "/en/_drafts", "/de/Gr%C3%BC%C3%9Fe%20aus%20K%C3%B6ln"}) {
    SCOPED_TRACE(target);
    support::Response page = serve("GET", target, htmx());
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header.Get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_TRUE(page.body.starts_with(
        "<div class=\"grid grid-cols-1 grid-rows-1\"><img src=\"https://picsum.photos/1000/500\""))
        << page.body;
    EXPECT_NE(page.body.find(">This is my page Title</h2>"), std::string::npos);
    EXPECT_NE(page.body.find("text-justify\"><h1>LOL</h1>"), std::string::npos);
    EXPECT_TRUE(page.body.ends_with(" \t</p>\n</section></div>")) << page.body;
  }
}

TEST_F(PageRoutes, HeadGetsTheHeadersOfGet) {
  support::Response head = serve("HEAD", "/en/travel");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(serve("HEAD", "/en/").status, 200);
}

TEST_F(PageRoutes, AFailingPageServiceIsAnEmpty500WithoutRendering) {
  fs_.AddFile("/notes.txt", "text/plain", "x");
  fs_.AddDir("/untitled/");
  fs_.AddFile("/untitled/index.md", "text/markdown", "no heading\n");
  fs_.AddDir("/big/");
  fs_.AddFile("/big/index.md", "text/markdown",
              "# Big\n" + std::string(page::kDefaultContentLimit, '.'));
  fs_.Fail("ReadDir /", errors::New("share unreachable"));
  struct Case {
    std::string name, target;
  };
  const std::vector<Case> cases = {
      {"top of the share unreadable", "/de/"},
      {"missing folder", "/de/missing"},
      {"plain file", "/de/notes.txt"},
      {"no title", "/en/untitled"},
      {"content file over the limit", "/de/big"},
  };
  log::SetLevel(log::Level::kDebug);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    support::Response answer = serve("GET", c.target, htmx());
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.body, "");
    EXPECT_FALSE(answer.header.Has("Content-Type"));
    EXPECT_TRUE(stdout_lines_.empty());
    EXPECT_TRUE(log.Matching("HX-Request").empty());
    EXPECT_TRUE(log.Matching("error while rendering component").empty());
  }
  log::SetLevel(log::Level::kInfo);
}

TEST_F(PageRoutes, OnlyOneSegmentReachesAContentPage) {
  LogCapture log;
  EXPECT_EQ(serve("GET", "/de/travel/cover.jpg").status, 404);
  EXPECT_TRUE(stdout_lines_.empty());
}

}  // namespace
}  // namespace tavelin::handlehome

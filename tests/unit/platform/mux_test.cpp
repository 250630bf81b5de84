/*
 * Checks which handler the route table picks for a method and path, and how it redirects paths
 * that are not in clean form. Handlers made by Named answer with their own name and the captured
 * uid, so one body string shows both the chosen pattern and the path value. The fixture's table
 * serves most tests; the last one builds a smaller table without methods.
 */
#include "internal/platform/http/mux.h"

#include <gtest/gtest.h>

#include "tests/support/serve_once.h"

namespace tavelin::http {
namespace {

using support::NewRequest;
using support::Response;
using support::ServeOnce;

// A handler that answers with its name and the uid it was given.
Handler Named(std::string name) {
  // The name is captured by copy because the parameter is gone when a request arrives. Patterns
  // without a uid leave the part after the colon empty.
  return [name](ResponseWriter& w, Request& r) -> boost::asio::awaitable<void> {
    w.Write(name + ":" + std::string(r.PathValue("uid")));
    co_return;
  };
}

class InnerTable : public ::testing::Test {
 protected:
  InnerTable() {
    mux_->Handle("GET /{$}", Named("home"));
    mux_->Handle("GET /{uid}", Named("page"));
    mux_->Handle("GET /images/{uid}", Named("image"));
    mux_->Handle("/", Named("files"));
  }
  Response Serve(std::string method, std::string_view target) {
    Request r = NewRequest(std::move(method), target);
    // The qualifier is needed: inside the fixture, the member Serve hides the namespace's
    // function.
    return ServeOnce(http::Serve(mux_), r);
  }
  std::shared_ptr<ServeMux> mux_ = std::make_shared<ServeMux>();
};

TEST_F(InnerTable, MostSpecificPatternWins) {
  // HEAD is answered by GET patterns, while other methods fall through to "/". A uid is exactly
  // one non-empty segment, so "/images" is a page but "/images/" goes to files.
  const std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
      {"GET", "/", "home:"},
      {"HEAD", "/", "home:"},
      {"POST", "/", "files:"},
      {"GET", "/about", "page:about"},
      {"HEAD", "/favicon.png", "page:favicon.png"},
      {"POST", "/about", "files:"},
      {"GET", "/images", "page:images"},
      {"GET", "/images/x", "image:x"},
      {"GET", "/images/", "files:"},
      {"GET", "/about/", "files:"},
      {"GET", "/css/output.css", "files:"},
      {"GET", "/images/x/y", "files:"},
      {"GET", "/images/x/y/z/w/v", "files:"},
      {"GET", "/a/b/c/d/e/f/g/h/i/j/k", "files:"},
      {"DELETE", "/images/x", "files:"},
  };
  for (const auto& [method, path, answer] : cases) {
    EXPECT_EQ(Serve(std::string(method), path).body, answer) << method << " " << path;
  }
}

TEST_F(InnerTable, UncleanPathIsRedirectedWithItsQuery) {
  // A ".." at the root is dropped, and an escaped space stays escaped in the location.
  const std::tuple<std::string_view, std::string_view> cases[] = {
      {"/de//about?x=1", "/de/about?x=1"}, {"/a/./b", "/a/b"}, {"/a/../b/", "/b/"}, {"/../x", "/x"},
      {"/a%20b//c", "/a%20b/c"},
  };
  for (const auto& [target, location] : cases) {
    Response r = Serve("GET", target);
    EXPECT_EQ(r.status, 301) << target;
    EXPECT_EQ(r.header.Get("Location"), location) << target;
  }
  Response get = Serve("GET", "/de//about");
  EXPECT_EQ(get.body, "<a href=\"/de/about\">Moved Permanently</a>.\n\n");
  EXPECT_EQ(Serve("HEAD", "/de//about").body, "");
  EXPECT_EQ(Serve("POST", "/de//about").header.Get("Content-Type"), "");
}

TEST(Mux, LiteralRouteBeatsPrefixForEveryMethod) {
  auto mux = std::make_shared<ServeMux>();
  mux->Handle("/favicon.png", Named("icon"));
  mux->Handle("/", Named("rest"));
  for (std::string method : {"GET", "POST", "PUT"}) {
    Request icon = NewRequest(method, "/favicon.png");
    EXPECT_EQ(ServeOnce(Serve(mux), icon).body, "icon:");
    // With the slash added the path no longer equals the literal route, so the prefix "/" takes
    // it.
    Request dir = NewRequest(method, "/favicon.png/");
    EXPECT_EQ(ServeOnce(Serve(mux), dir).body, "rest:");
  }
}

}  // namespace
}  // namespace tavelin::http

/*
 * Checks that the middleware stores the request path, decoded and without its leading slash, in
 * the context before the next handler runs, so Path still returns the original after the URL has
 * been rewritten.
 */
#include "internal/templer/templer.h"

#include <gtest/gtest.h>

#include "tests/support/serve_once.h"

namespace tavelin::templer {
namespace {

TEST(Templer, PathIsTheArrivingPathWithoutItsLeadingSlash) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/de/about", "de/about"}, {"/", ""}, {"/a%20b", "a b"}};
  for (const auto& [target, expected] : cases) {
    // Starts with a marker, because "/" is captured as an empty string and would otherwise look
    // like a handler that never ran.
    std::string seen = "unset";
    http::Handler handler = Middleware(
        [&seen](http::ResponseWriter&, http::Request& r) -> boost::asio::awaitable<void> {
          r.URL().path = "/rewritten";  // later rewrites do not change what was captured
          seen = Path(r.Context());
          co_return;
        });
    http::Request request = support::NewRequest("GET", target);
    support::ServeOnce(handler, request);
    EXPECT_EQ(seen, expected) << target;
  }
}

TEST(Templer, PathWithoutCaptureIsEmpty) { EXPECT_EQ(Path(context::Context()), ""); }

}  // namespace
}  // namespace tavelin::templer

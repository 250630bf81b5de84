/*
 * Carries the path a request came with in its context, where Path still finds it after later
 * layers rewrite the URL.
 */
#include "internal/templer/templer.h"

#include "internal/platform/log/log.h"

namespace tavelin::templer {
namespace {

enum class CtxKey : int {};
constexpr CtxKey kPathKey{0};

}  // namespace

http::Handler Middleware(http::Handler next) {
  return [next = std::move(next)](http::ResponseWriter& w,
                                  http::Request& r) -> boost::asio::awaitable<void> {
    // Lives in the coroutine's frame, so it outlasts the awaited next, which takes it by
    // reference.
    http::Request with_path = r.WithContext(r.Context().WithValue(kPathKey, r.URL().path));
    co_await next(w, with_path);
  };
}

std::string Path(const context::Context& ctx) {
  const std::string* path = ctx.Value<std::string>(kPathKey);
  if (path == nullptr) {
    log::Error("could not extract request path from context");
    return {};
  }
  // Drops one slash: "//a" gives "/a".
  return path->starts_with('/') ? path->substr(1) : *path;
}

}  // namespace tavelin::templer

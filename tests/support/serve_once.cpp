/*
 * Calls a handler directly, running its coroutine to the end before returning, so the writer is
 * complete when it is read.
 */
#include "tests/support/serve_once.h"

#include <cstdlib>

#include "internal/platform/asio/run_to_end.h"

namespace tavelin::support {

void ServeOnce(const http::Handler& handler, http::Request& request, http::ResponseWriter& writer) {
  coro::RunToEnd(handler(writer, request));
}

Response ServeOnce(const http::Handler& handler, http::Request& request) {
  http::ResponseWriter writer;
  ServeOnce(handler, request, writer);
  // The body is copied into a string because the writer ends with this function.
  return Response{writer.Status(), writer.Header(), std::string(writer.Body())};
}

http::Request NewRequest(std::string method, std::string_view target, http::Headers header) {
  Result<http::Url> url = http::ParseTarget(target);
  if (!url.ok()) std::abort();
  return http::Request(std::move(method), std::move(url).value(), std::move(header));
}

}  // namespace tavelin::support

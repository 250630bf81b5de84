#include "tests/support/serve_once.h"

#include <cstdlib>

#include "internal/platform/asio/run_to_end.h"

namespace tavelin::http {

void ServeOnce(const Handler& handler, Request& request, ResponseWriter& writer) {
  coro::RunToEnd(handler(writer, request));
}

Response ServeOnce(const Handler& handler, Request& request) {
  ResponseWriter writer;
  ServeOnce(handler, request, writer);
  return Response{writer.Status(), writer.Header(), std::string(writer.Body())};
}

Request NewRequest(std::string method, std::string_view target, Headers header) {
  Result<Url> url = ParseTarget(target);
  if (!url.ok()) std::abort();
  return Request(std::move(method), std::move(url).value(), std::move(header));
}

}  // namespace tavelin::http

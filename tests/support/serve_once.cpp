#include "tests/support/serve_once.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdlib>

namespace tavelin::http {

void ServeOnce(const Handler& handler, Request& request, ResponseWriter& writer) {
  boost::asio::io_context io;
  boost::asio::co_spawn(io, handler(writer, request), boost::asio::detached);
  io.run();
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

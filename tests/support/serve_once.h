#pragma once

#include <string>
#include <string_view>

#include "internal/platform/http/handler.h"

namespace tavelin::support {

// What a handler answered, as the connection would send it.
struct Response {
  int status = 0;
  http::Headers header;
  std::string body;
};

// Runs handler for request to completion on an event loop of its own, without a socket: the way
// tests call handlers directly.
Response ServeOnce(const http::Handler& handler, http::Request& request);
// The same into a writer of the caller's, for tests that look at how the body is held.
void ServeOnce(const http::Handler& handler, http::Request& request, http::ResponseWriter& writer);

// A request for target ("/path?query"), as the server would build it; aborts on a bad target.
http::Request NewRequest(std::string method, std::string_view target, http::Headers header = {});

}  // namespace tavelin::support

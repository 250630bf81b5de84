#pragma once

#include <string>
#include <string_view>

#include "internal/platform/http/handler.h"

namespace tavelin::http {

// What a handler answered, as the connection would send it.
struct Response {
  int status = 0;
  Headers header;
  std::string body;
};

// Runs handler for request to completion on an event loop of its own, without a socket: the way
// tests call handlers directly.
Response ServeOnce(const Handler& handler, Request& request);
// The same into a writer of the caller's, for tests that look at how the body is held.
void ServeOnce(const Handler& handler, Request& request, ResponseWriter& writer);

// A request for target ("/path?query"), as the server would build it; aborts on a bad target.
Request NewRequest(std::string method, std::string_view target, Headers header = {});

}  // namespace tavelin::http

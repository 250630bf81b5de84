#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/context/context.h"
#include "internal/platform/http/headers.h"
#include "internal/platform/http/url.h"

namespace tavelin::http {

// One request as a handler sees it: method, URL record, header, body, context, route values.
class Request {
 public:
  Request(std::string method, Url url, Headers header = {}, std::string body = {});

  const std::string& Method() const { return message_->method; }
  const Headers& Header() const { return message_->header; }
  const std::string& Body() const { return message_->body; }
  Url& URL() const { return *url_; }

  // The request's context; it starts out with nothing but the request's cancellation.
  const context::Context& Context() const { return ctx_; }
  // Cancels the request's context, for the connection that serves it.
  void Cancel() const { cancellation_->Cancel(); }
  // A copy of this request, sharing its URL record, that carries ctx.
  Request WithContext(context::Context ctx) const;

  // The value of the route's wildcard name, or "".
  std::string_view PathValue(std::string_view name) const;
  void SetPathValue(std::string_view name, std::string value);

 private:
  struct Message {
    std::string method;
    Headers header;
    std::string body;
  };
  std::shared_ptr<const Message> message_;
  std::shared_ptr<Url> url_;
  std::shared_ptr<context::Cancellation> cancellation_;
  context::Context ctx_;
  std::vector<std::pair<std::string, std::string>> path_values_;
};

}  // namespace tavelin::http

#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/context/context.h"
#include "internal/platform/errors/errors.h"
#include "internal/platform/http/headers.h"
#include "internal/platform/http/url.h"

namespace tavelin::http {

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

// The response being written: status, headers and body, all held until the handler returns.
class ResponseWriter {
 public:
  Headers& Header() { return header_; }
  const Headers& Header() const { return header_; }

  // The first status written wins; a handler that writes none answers 200.
  void WriteHeader(int status);
  void Write(std::string_view bytes);
  // A body that is not copied: bytes must outlive the response (embedded files do).
  void WriteStatic(std::string_view bytes);
  // Takes bytes over as the body without copying them, when nothing was written before.
  void WriteOwned(std::string bytes);
  // A body held together with others (one file for many requests at once), not copied, when
  // nothing was written before.
  void WriteShared(std::shared_ptr<const std::string> bytes);
  // Puts bytes in place of the body written so far: a middleware's encoding of it.
  void ReplaceBody(std::string bytes);

  int Status() const { return status_ == 0 ? 200 : status_; }
  std::string_view Body() const { return has_static_body_ ? static_body_ : body_; }
  // Whether the body is bytes given to WriteStatic or WriteShared.
  bool HasStaticBody() const { return has_static_body_; }

  // Which kind of route answered, as its router numbers them; 0 until one says. For counting
  // answers by route without a lookup.
  void SetRouteKind(std::uint8_t kind) { route_kind_ = kind; }
  std::uint8_t RouteKind() const { return route_kind_; }

 private:
  int status_ = 0;
  std::uint8_t route_kind_ = 0;
  Headers header_;
  std::string body_;
  std::string_view static_body_;
  bool has_static_body_ = false;
  std::shared_ptr<const std::string> shared_body_;
};

// A handler answers one request; the handler object must outlive every call it is serving.
using Handler = std::function<boost::asio::awaitable<void>(ResponseWriter&, Request&)>;
using Middleware = std::function<Handler(Handler)>;

std::string_view StatusText(int status);

// Answers with code and the plain-text body text and a line feed, not to be sniffed.
void WriteError(ResponseWriter& w, std::string_view text, int code);

// An awaitable that completes at once: what a handler that did all its work synchronously
// returns.
boost::asio::awaitable<void> Done();

}  // namespace tavelin::http

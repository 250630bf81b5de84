#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "internal/platform/http/headers.h"

namespace tavelin::http {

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

// Answers with code and the plain-text body text and a line feed, not to be sniffed.
void WriteError(ResponseWriter& w, std::string_view text, int code);

}  // namespace tavelin::http

#pragma once

#include <boost/beast/http/basic_parser.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/http/headers.h"
#include "internal/platform/http/refusal.h"
#include "internal/platform/http/request_limits.h"
#include "internal/platform/memory/budget.h"

namespace tavelin::http {

// What a request brought, as read from the connection.
struct RequestParts {
  std::string method;
  std::string target;
  unsigned version = 11;
  Headers header;
  std::string body;
  int hosts = 0;  // "Host" fields
  bool expects_continue = false;
};

// Parses one request from bytes handed to Put(). Framing that two parties could read in two ways
// (a transfer coding other than a lone "chunked", or one next to "Content-Length") is an error,
// so that no body can pass for the next request. The body is held from the process's buffer
// budget until the parser ends; a body the budget cannot take is the error not_enough_memory.
class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  explicit RequestParser(const RequestLimits& limits);
  RequestParser(std::size_t header_limit, std::size_t body_limit);

  // Like put(), but the limits hold however the bytes are split: the parser never looks at more
  // framing than the limit allows, and a request whose framing must pass it fails with
  // header_limit as soon as that is certain.
  std::size_t Put(std::string_view bytes, boost::beast::error_code& ec);

  RequestParts& Parts() { return parts_; }
  const RequestParts& Parts() const { return parts_; }
  // Why the request is refused, once Put failed.
  Refusal RefusalFor(boost::beast::error_code ec) const;

 private:
  using ErrorCode = boost::beast::error_code;
  using StringView = boost::beast::string_view;

  void on_request_impl(boost::beast::http::verb, StringView method, StringView target, int version,
                       ErrorCode& ec) override;
  void on_response_impl(int, StringView, int, ErrorCode& ec) override;
  void on_field_impl(boost::beast::http::field name, StringView name_string, StringView value,
                     ErrorCode& ec) override;
  void on_header_impl(ErrorCode& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>& content_length,
                         ErrorCode& ec) override;
  std::size_t on_body_impl(StringView body, ErrorCode& ec) override;
  void on_chunk_header_impl(std::uint64_t, StringView, ErrorCode& ec) override;
  std::size_t on_chunk_body_impl(std::uint64_t, StringView body, ErrorCode& ec) override;
  void on_finish_impl(ErrorCode& ec) override;
  // Makes room for more body bytes; false when the budget refused it.
  bool RoomForBody(std::size_t more);
  // Whether the next bytes are framing rather than body.
  bool InFraming() const;
  // Fails the parse for refusal.
  void Refuse(Refusal refusal, ErrorCode& ec);

  RequestParts parts_;
  RequestLimits limits_;
  std::size_t framing_bytes_ = 0;
  std::size_t fields_ = 0;
  std::uint64_t chunk_left_ = 0;
  std::optional<Refusal> refusal_;
  memory::Reservation body_budget_;
  int transfer_encodings_ = 0;
  bool only_chunked_ = true;
  bool content_length_ = false;
};

}  // namespace tavelin::http

/*
 * Turns bytes into RequestParts while holding framing, fields and body to their limits. Put feeds
 * the Beast parser, which calls the on_..._impl methods back during that call; they fill parts_
 * and the counters that Put and InFraming then read. An error set in a callback stops the parse
 * and comes out of Put, and RefusalFor turns it into the reason to answer with. Body memory is
 * taken from the budget before the string grows.
 */
#include "internal/platform/http/request_parser.h"

#include <algorithm>
#include <boost/beast/http/error.hpp>
#include <boost/system/errc.hpp>
#include <limits>

#include "internal/platform/strings/strings.h"

namespace tavelin::http {
namespace {

namespace http = boost::beast::http;

boost::beast::error_code OverBudget() {
  return make_error_code(boost::system::errc::not_enough_memory);
}

}  // namespace

RequestParser::RequestParser(const RequestLimits& limits) : limits_(limits) {
  // Put holds the framing to its limit; the parser's own limit only must not cut in first.
  constexpr std::size_t kMost = std::numeric_limits<std::uint32_t>::max();
  // The addition leaves room for the one byte past the limit that Put may hand over; the cap is
  // there because header_limit takes 32 bits.
  this->header_limit(static_cast<std::uint32_t>(std::min(limits.header_bytes + 1, kMost)));
  this->body_limit(limits.body_bytes);
}

RequestParser::RequestParser(std::size_t header_limit, std::size_t body_limit)
    : RequestParser(RequestLimits{.header_bytes = header_limit, .body_bytes = body_limit}) {}

// The framing is what the parser consumed that was not body. Handing the parser no more framing
// than one byte past the limit makes what it sees the same however the bytes were split; framing
// still incomplete with unconsumed bytes waiting is sure to grow past them.
std::size_t RequestParser::Put(std::string_view bytes, ErrorCode& ec) {
  // Sampled before put, whose callbacks change the state that InFraming reads.
  bool framing = InFraming();
  std::size_t window = bytes.size();
  if (framing) {
    if (framing_bytes_ > limits_.header_bytes) {
      Refuse(Refusal::kHeaderTooLarge, ec);
      return 0;
    }
    // With a limit of 100 and 90 framing bytes so far, the parser gets at most 11 more.
    window = std::min(window, limits_.header_bytes + 1 - framing_bytes_);
  }
  std::size_t body_before = parts_.body.size();
  std::size_t used = put(boost::asio::buffer(bytes.data(), window), ec);
  // Body bytes show as growth of parts_.body: if 50 bytes were used and the body grew by 30, 20
  // were framing.
  framing_bytes_ += used - (parts_.body.size() - body_before);
  if (ec && ec != http::error::need_more) return used;
  // Only need_more means that the rest of the window belongs to an unfinished element. With a
  // limit of 100, 90 bytes counted and 11 waiting, 101 is over and the request fails now. Without
  // an error the rest may be body, so it is not counted.
  std::size_t waiting = ec ? window - used : 0;
  if (framing_bytes_ + (framing ? waiting : 0) > limits_.header_bytes) {
    Refuse(Refusal::kHeaderTooLarge, ec);
  }
  return used;
}

Refusal RequestParser::RefusalFor(ErrorCode ec) const {
  // Comes first because Refuse reports several reasons through the same header_limit code; from
  // the code alone, too many fields would look like too large a header.
  if (refusal_) return *refusal_;
  if (ec == http::error::header_limit) return Refusal::kHeaderTooLarge;
  if (ec == http::error::body_limit) return Refusal::kBodyTooLarge;
  if (ec == http::error::bad_transfer_encoding) return Refusal::kAmbiguousFraming;
  if (ec == boost::system::errc::not_enough_memory) return Refusal::kOverBudget;
  return Refusal::kMalformed;
}

bool RequestParser::InFraming() const {
  // In a chunked body, zero bytes left means that a chunk line, the line end after a chunk or the
  // trailer comes next.
  return !is_header_done() || (chunked() && chunk_left_ == 0);
}

void RequestParser::Refuse(Refusal refusal, ErrorCode& ec) {
  refusal_ = refusal;
  ec = StatusOf(refusal) == 413 ? ErrorCode(http::error::body_limit)
                                : ErrorCode(http::error::header_limit);
}

void RequestParser::on_request_impl(http::verb, StringView method, StringView target, int version,
                                    ErrorCode& ec) {
  parts_.method.assign(method.data(), method.size());
  parts_.target.assign(target.data(), target.size());
  parts_.version = static_cast<unsigned>(version);
  ec = {};
}

// The base class declares this for both directions, so it must be defined; a request parser does
// not get here.
void RequestParser::on_response_impl(int, StringView, int, ErrorCode& ec) {
  ec = http::error::bad_version;
}

void RequestParser::on_field_impl(http::field name, StringView name_string, StringView value,
                                  ErrorCode& ec) {
  // With the default limit the 256th field passes and the 257th is refused, before anything of it
  // is stored.
  if (++fields_ > limits_.fields) return Refuse(Refusal::kTooManyFields, ec);
  if (name_string.size() + value.size() > limits_.field_bytes) {
    return Refuse(Refusal::kFieldTooLarge, ec);
  }
  std::string_view text(value.data(), value.size());
  // Only counted: neither a missing nor a repeated Host is an error in this class.
  if (name == http::field::host) ++parts_.hosts;
  if (name == http::field::content_length) content_length_ = true;
  if (name == http::field::transfer_encoding) {
    ++transfer_encodings_;
    // The whole value is compared, so "gzip, chunked" does not pass, and once false the flag stays
    // false.
    only_chunked_ = only_chunked_ && strings::EqualFold(strings::TrimBlanks(text), "chunked");
  }
  if (name == http::field::expect) {
    parts_.expects_continue = strings::EqualFold(strings::TrimBlanks(text), "100-continue");
  }
  parts_.header.Add(std::string_view(name_string.data(), name_string.size()), text);
  ec = {};
}

void RequestParser::on_header_impl(ErrorCode& ec) {
  // Judged when the header is complete, since the fields may come in either order. Two
  // Transfer-Encoding fields fail even if both say "chunked", and so does a single "chunked"
  // beside a Content-Length.
  bool ambiguous = transfer_encodings_ > 1 || (transfer_encodings_ == 1 && !only_chunked_) ||
                   (transfer_encodings_ > 0 && content_length_);
  ec = ambiguous ? ErrorCode(http::error::bad_transfer_encoding) : ErrorCode();
}

void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>& content_length,
                                      ErrorCode& ec) {
  // The length was checked against the body limit already.
  auto length = static_cast<std::size_t>(content_length.value_or(0));
  // A declared length is reserved whole before the body arrives, so a lack of budget shows early.
  // A chunked body has no length, counts as 0 here and reserves as its chunks come in.
  ec = length == 0 || RoomForBody(length) ? ErrorCode() : OverBudget();
}

std::size_t RequestParser::on_body_impl(StringView body, ErrorCode& ec) {
  if (!RoomForBody(body.size())) {
    ec = OverBudget();
    return 0;
  }
  parts_.body.append(body.data(), body.size());
  ec = {};
  return body.size();
}

void RequestParser::on_chunk_header_impl(std::uint64_t size, StringView, ErrorCode& ec) {
  chunk_left_ = size;
  ec = {};
}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, StringView body, ErrorCode& ec) {
  std::size_t used = on_body_impl(body, ec);
  // Takes off just what was stored; at zero InFraming turns true again and Put goes back to
  // limiting the window.
  chunk_left_ -= used;
  return used;
}

void RequestParser::on_finish_impl(ErrorCode& ec) { ec = {}; }

bool RequestParser::RoomForBody(std::size_t more) {
  std::string& body = parts_.body;
  std::size_t needed = body.size() + more;
  if (needed <= body.capacity()) return true;
  // Chunks grow the body as a string would, by doubling, but never past the limit.
  std::size_t capacity = std::max(needed, std::min(2 * body.capacity(), limits_.body_bytes));
  // The budget is asked for the new total before the string allocates; on refusal the body stays
  // as it was. A full body of 1000 bytes that needs 10 more grows to 2000; at 600 KiB, doubling is
  // cut to the default limit of 1024 KiB.
  if (!body_budget_.GrowTo(capacity)) return false;
  body.reserve(capacity);
  return true;
}

}  // namespace tavelin::http

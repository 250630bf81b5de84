/*
 * Feeds whole HTTP requests to RequestParser under small limits and checks that each ends the same
 * way however its bytes are cut up. The builders make requests that lie just within or just over
 * one limit, Parse runs each through a fresh parser, and the resulting Outcome is compared with
 * the one in the table. A refusal must therefore not depend on how much of the request one call to
 * Put happens to see.
 */
#include "internal/platform/http/request_parser.h"

#include <gtest/gtest.h>

#include <boost/beast/http/error.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace tavelin::http {
namespace {

constexpr RequestLimits kLimits{
    .header_bytes = 2048, .body_bytes = 2048, .fields = 16, .field_bytes = 512};

// How a parse ended. All three members are compared, so a refused request must also come back as
// not done and with an empty body; the default value means that the bytes ran out with neither
// result.
struct Outcome {
  bool done = false;
  std::optional<Refusal> refusal;
  std::string body;
  friend bool operator==(const Outcome&, const Outcome&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    out << (o.done ? "done" : "not done");
    if (o.refusal) out << ", refused: " << ReasonOf(*o.refusal);
    // Only the size is printed, since a body here can be 2048 bytes long and would swamp a failure
    // message.
    return out << ", body of " << o.body.size();
  }
};

// request fed as a connection feeds it, in pieces of piece bytes (all at once for 0): the bytes
// not consumed yet stay and the next piece is appended to them.
Outcome Parse(std::string_view request, std::size_t piece) {
  RequestParser parser(kLimits);
  std::string pending;
  for (std::size_t at = 0; at < request.size();) {
    std::size_t n = piece == 0 ? request.size() : std::min(piece, request.size() - at);
    pending.append(request.substr(at, n));
    at += n;
    for (;;) {
      boost::beast::error_code ec;
      std::size_t used = parser.Put(pending, ec);
      // Consumed bytes go before ec is looked at: they may have been used even when the parser
      // asks for more, and must not be fed to it twice.
      pending.erase(0, used);
      if (ec == boost::beast::http::error::need_more) break;
      if (ec) return {.refusal = parser.RefusalFor(ec)};
      if (parser.is_done()) return {.done = true, .body = parser.Parts().body};
      // No progress and no error: another call with the same bytes would loop for ever, so the
      // next piece is fetched first.
      if (used == 0) break;
    }
  }
  return {};
}

std::string Fields(int count, std::string_view value = "y") {
  std::string out;
  for (int i = 0; i < count; ++i)
    out += "X-" + std::to_string(i) + ": " + std::string(value) + "\r\n";
  return out;
}

// A GET whose header is exactly size bytes, in fields of at most 300 bytes.
std::string HeaderOfSize(std::size_t size) {
  std::string header = "GET / HTTP/1.1\r\nHost: h\r\n";
  while (header.size() + 2 < size) {
    std::size_t field = std::min<std::size_t>(300, size - 2 - header.size());
    header += "X: " + std::string(std::max<std::size_t>(field, 5) - 5, 'a') + "\r\n";
  }
  return header + "\r\n";
}

std::string Chunked(std::string_view chunks) {
  return "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(chunks);
}

TEST(RequestParser, LimitsHoldHoweverTheBytesArrive) {
  struct Case {
    std::string_view name;
    std::string request;
    Outcome expected;
  };
  const Outcome ok{.done = true};
  // The numbers count what the builders add: Host makes Fields(15) sixteen fields, and
  // Transfer-Encoding makes the trailer case seventeen. A field's size is its name plus its value,
  // so "X" with 511 bytes is exactly 512. Chunk sizes are hexadecimal: 800 is 2048 bytes, and 801
  // is refused from the size line alone, before any data comes.
  const Case cases[] = {
      {"header of exactly the limit", HeaderOfSize(2048), ok},
      {"header one byte over", HeaderOfSize(2049), {.refusal = Refusal::kHeaderTooLarge}},
      {"header well over", HeaderOfSize(2072), {.refusal = Refusal::kHeaderTooLarge}},
      {"request line over the limit",
       "GET /" + std::string(3000, 'a') + " HTTP/1.1\r\nHost: h\r\n\r\n",
       {.refusal = Refusal::kHeaderTooLarge}},
      {"fields up to the cap", "GET / HTTP/1.1\r\nHost: h\r\n" + Fields(15) + "\r\n", ok},
      {"one field over the cap",
       "GET / HTTP/1.1\r\nHost: h\r\n" + Fields(16) + "\r\n",
       {.refusal = Refusal::kTooManyFields}},
      {"field of the most bytes",
       "GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string(511, 'a') + "\r\n\r\n", ok},
      {"field one byte over",
       "GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string(512, 'a') + "\r\n\r\n",
       {.refusal = Refusal::kFieldTooLarge}},
      {"chunk extension within the limit",
       Chunked("3;" + std::string(1000, 'e') + "\r\nabc\r\n0\r\n\r\n"),
       {.done = true, .body = "abc"}},
      {"chunk extension over the limit",
       Chunked("3;" + std::string(3000, 'e') + "\r\nabc\r\n0\r\n\r\n"),
       {.refusal = Refusal::kHeaderTooLarge}},
      {"extensions of many chunks over the limit",
       Chunked([] {
         std::string chunks;
         // Each extension is far below 2048 bytes, so the refusal comes only if the parser adds
         // them up over the chunks.
         for (int i = 0; i < 10; ++i) chunks += "1;" + std::string(200, 'e') + "\r\nx\r\n";
         return chunks + "0\r\n\r\n";
       }()),
       {.refusal = Refusal::kHeaderTooLarge}},
      {"trailer within the limits",
       Chunked("1\r\nx\r\n0\r\nT: v\r\n\r\n"),
       {.done = true, .body = "x"}},
      {"trailer fields over the cap with the header's",
       Chunked("1\r\nx\r\n0\r\n" + Fields(15) + "\r\n"),
       {.refusal = Refusal::kTooManyFields}},
      {"trailer over the limit",
       Chunked("1\r\nx\r\n0\r\nT: " + std::string(600, 'v') + "\r\n\r\n"),
       {.refusal = Refusal::kFieldTooLarge}},
      {"trailer bytes over the limit",
       Chunked("1\r\nx\r\n0\r\n" + Fields(5, std::string(400, 'v')) + "\r\n"),
       {.refusal = Refusal::kHeaderTooLarge}},
      {"body of the limit in chunks, framing small",
       Chunked("800\r\n" + std::string(2048, 'b') + "\r\n0\r\n\r\n"),
       {.done = true, .body = std::string(2048, 'b')}},
      {"chunked body over the limit", Chunked("801\r\n"), {.refusal = Refusal::kBodyTooLarge}},
      {"ambiguous framing",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
       {.refusal = Refusal::kAmbiguousFraming}},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {0, 1, 7, 65, 1000}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      EXPECT_EQ(Parse(c.request, piece), c.expected);
    }
  }
}

}  // namespace
}  // namespace tavelin::http

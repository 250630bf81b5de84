/*
 * Feeds byte streams to the reply reader in pieces of chosen sizes and compares what it yields
 * with a short readable form. readAll drives the reader as a connection would: Feed one piece,
 * then call Next until it has no complete reply left. The tests cover well-formed replies, streams
 * that must be refused, oversized strings that are passed over, and reuse of a reader after Reset.
 */
#include "internal/platform/valkey/reply_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavelin::valkey {
namespace {

// One string of 600000 bytes fits in these 1048576 bytes, two do not; the case of bulks that are
// too large together relies on this.
constexpr std::size_t kMaxBytes = 1 << 20;
constexpr std::size_t kMaxElements = 100;

// A reply in a short readable form: type letter and content, arrays in brackets.
std::string show(const Reply& reply) {
  switch (reply.type) {
    case Reply::Type::kString:
      return "$" + reply.text;
    case Reply::Type::kStatus:
      return "+" + reply.text;
    case Reply::Type::kError:
      return "-" + reply.text;
    case Reply::Type::kInteger:
      return ":" + std::to_string(reply.integer);
    case Reply::Type::kNil:
      return "nil";
    case Reply::Type::kTooLarge:
      return "too large";
    case Reply::Type::kArray: {
      std::string out = "[";
      // Only the opening bracket is in out before the first element, so the space goes in from the
      // second element on.
      for (const Reply& element : reply.elements)
        out += (out.size() > 1 ? " " : "") + show(element);
      return out + "]";
    }
  }
  return "?";
}

// Every reply the stream holds, fed in pieces of step bytes, then "error: ..." if it broke.
std::vector<std::string> readAll(ReplyReader& reader, const std::string& stream, std::size_t step) {
  std::vector<std::string> out;
  // step must be above zero or the loop would not end. substr shortens the last piece when the
  // stream is not a multiple of step.
  for (std::size_t i = 0; i < stream.size(); i += step) {
    if (Error err = reader.Feed(std::string_view(stream).substr(i, step))) {
      out.push_back("error: " + err.Message());
      return out;
    }
    // One piece can complete several replies, so Next is called until it returns an empty value,
    // which means that more bytes are needed. Replies read before an error stay in the result,
    // with the error last.
    for (;;) {
      Result<std::optional<Reply>> next = reader.Next();
      if (!next.ok()) {
        out.push_back("error: " + next.error().Message());
        return out;
      }
      if (!next.value()) break;
      out.push_back(show(*next.value()));
    }
  }
  return out;
}

TEST(ReplyReaderTest, ReadsEveryReplyTypeWhateverThePieces) {
  // The five-byte string holds a line break of its own, so it must be read by its length and not
  // up to the next line end. A length of -1 gives nil for strings and arrays alike, unlike a
  // length of zero.
  const std::string stream =
      "+OK\r\n-WRONGTYPE Operation against a key\r\n:42\r\n$5\r\nhe\r\no\r\n$0\r\n\r\n$-1\r\n"
      "*2\r\n$1\r\na\r\n*1\r\n:-7\r\n*0\r\n*-1\r\n";
  const std::vector<std::string> want = {"+OK",        "-WRONGTYPE Operation against a key",
                                         ":42",        "$he\r\no",
                                         "$",          "nil",
                                         "[$a [:-7]]", "[]",
                                         "nil"};
  // Steps of one byte split every header and line end; steps of seven put the cuts at shifting
  // places.
  for (std::size_t step : {stream.size(), std::size_t{1}, std::size_t{7}}) {
    ReplyReader reader(kMaxBytes, kMaxElements);
    EXPECT_EQ(readAll(reader, stream, step), want) << "step " << step;
  }
}

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(ReplyReaderTest, HostileStreamsEndInAnErrorEarly) {
  struct Case {
    const char* name;
    std::string stream;
    std::string error;
  };
  // Counts are refused from the header, before elements arrive: 101 is one above the limit, and
  // two nested arrays of 60 declare 120 together. In the same way 536870913 is one byte more than
  // 512 MiB and fails with three bytes of content sent.
  const std::vector<Case> cases = {
      {"no reply type", "HTTP/1.1 200 OK\r\n\r\n", "protocol error"},
      {"nested too deep", repeat("*1\r\n", 10) + ":1\r\n", "protocol error"},
      {"too many elements", "*101\r\n", "too many elements"},
      {"negative count", "*-2\r\n", "protocol error"},
      {"elements over all arrays", repeat("*60\r\n", 2), "too many elements"},
      {"bulk beyond what a server can hold, told by its header", "$536870913\r\nabc",
       "reply too large"},
      {"bulks beyond the bound together",
       "*2\r\n$600000\r\n" + std::string(600000, 'x') + "\r\n$600000\r\n" +
           std::string(600000, 'y') + "\r\n",
       "reply too large"},
      {"endless status line", "+" + std::string(100000, 'a'), "line too long"},
      {"endless bulk header", "$" + std::string(100, '9'), "header too long"},
      {"bad bulk length", "$12x\r\n", "protocol error"},
  };
  for (const Case& c : cases) {
    ReplyReader reader(kMaxBytes, kMaxElements);
    std::vector<std::string> got = readAll(reader, c.stream, 4096);
    ASSERT_FALSE(got.empty()) << c.name;
    EXPECT_NE(got.back().find(c.error), std::string::npos) << c.name << ": " << got.back();
  }
}

TEST(ReplyReaderTest, StringBeyondTheBoundIsPassedOverAndTheStreamGoesOn) {
  const std::string big = "$20\r\n" + std::string(20, 'x') + "\r\n";
  // The bound here is 10 bytes, and a string of exactly 10 is still returned. Inside an array an
  // oversized string is an error instead, and the element read before it is not reported.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"+OK\r\n" + big + "$3\r\nabc\r\n", {"+OK", "too large", "$abc"}},
      {big + big + "$-1\r\n:5\r\n", {"too large", "too large", "nil", ":5"}},
      {"$10\r\n0123456789\r\n" + big, {"$0123456789", "too large"}},
      {"$1\r\na\r\n" + big + "+OK\r\n" + big, {"$a", "too large", "+OK", "too large"}},
      {"*2\r\n:1\r\n" + big, {"error: reply too large"}},
  };
  for (const auto& [stream, want] : cases) {
    for (std::size_t step : {stream.size(), std::size_t{1}, std::size_t{7}}) {
      ReplyReader reader(10, kMaxElements);
      std::vector<std::string> got = readAll(reader, stream, step);
      EXPECT_EQ(got, want) << stream << " in steps of " << step;
      EXPECT_FALSE(reader.Skipping());
    }
  }
  ReplyReader reader(10, kMaxElements);
  // "too large" is reported while 20 of the 30 bytes are still to come, so the reader is left
  // skipping. Without Reset it would swallow the next reply as part of that string.
  EXPECT_EQ(readAll(reader, "$30\r\n" + std::string(10, 'x'), 64),
            std::vector<std::string>{"too large"});
  EXPECT_TRUE(reader.Skipping());
  reader.Reset();
  EXPECT_EQ(readAll(reader, "+PONG\r\n", 64), std::vector<std::string>{"+PONG"});
}

TEST(ReplyReaderTest, LargeValueArrivesWholeAndResetStartsAfresh) {
  std::string value(5 << 20, '\0');
  // The bytes of i * 31 alone repeat every 256; adding i / 997 shifts the pattern, so a piece lost
  // or put in the wrong place changes the value.
  for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<char>(i * 31 + i / 997);
  ReplyReader reader(std::size_t{64} << 20, kMaxElements);
  std::string stream = "$" + std::to_string(value.size()) + "\r\n" + value + "\r\n";
  std::vector<std::string> got = readAll(reader, stream, 64 * 1024);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], "$" + value);
  // The large value's buffer was given back; the next replies still read.
  EXPECT_EQ(readAll(reader, "+PONG\r\n:1\r\n", 3), (std::vector<std::string>{"+PONG", ":1"}));

  // An empty message means that Feed accepted the piece. Four of ten bytes have arrived, so
  // without Reset the start of the next reply would be taken as the missing six.
  ASSERT_FALSE(reader.Feed("$10\r\npart").Message().size());
  reader.Reset();
  EXPECT_EQ(readAll(reader, "+PONG\r\n", 64), std::vector<std::string>{"+PONG"});
}

}  // namespace
}  // namespace tavelin::valkey

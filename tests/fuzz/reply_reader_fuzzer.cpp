// Bytes from a Valkey server, cut into replies under small bounds: the bounds hold for every
// reply, and where the bytes arrive in pieces the replies are the ones that the same bytes give at
// once, up to where either reading stops. The first byte picks the input's kind: bytes as they
// come, or replies built from typed pieces with lengths that match, whose reading is then known
// in advance: the replies themselves, a string beyond the bound passed over, and an error for a
// reply beyond a bound or of an unknown type.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/valkey/reply_reader.h"
#include "pieces.h"

namespace {

using tavelin::valkey::Reply;
using tavelin::valkey::ReplyReader;

constexpr std::size_t kMaxBytes = 1024;
constexpr std::size_t kMaxElements = 16;
// hiredis keeps nine levels of replies: an array may begin on the first eight.
constexpr int kMaxArrayDepth = 7;
// The reader's own bound on a string it passes over.
constexpr std::uint64_t kMaxPassOver = 512ull << 20;
// Built streams stay below what the reader may hold unparsed, so no Feed refuses them.
constexpr std::size_t kMaxStream = 16 * 1024;

void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// The bulk bytes and the array elements of reply and everything in it.
void measure(const Reply& reply, std::size_t& bytes, std::size_t& elements) {
  if (reply.type == Reply::Type::kString) bytes += reply.text.size();
  elements += reply.elements.size();
  for (const Reply& element : reply.elements) measure(element, bytes, elements);
}

// A reply as text that tells any two different replies apart.
void show(const Reply& reply, std::string& out) {
  out += std::to_string(static_cast<int>(reply.type)) + ":" + std::to_string(reply.text.size()) +
         ":" + reply.text + ":" + std::to_string(reply.integer) + "[";
  for (const Reply& element : reply.elements) show(element, out);
  out += "]";
}

std::string shown(const Reply& reply) {
  std::string out;
  show(reply, out);
  return out;
}

// The replies of stream fed in pieces whose sizes come from steps, cycled; the last entry is
// "!" when the reading stopped with an error.
std::vector<std::string> readAll(std::string_view stream, std::string_view steps) {
  ReplyReader reader(kMaxBytes, kMaxElements);
  std::vector<std::string> replies;
  for (std::string_view piece : tavelin::fuzz::Pieces(stream, steps)) {
    if (reader.Feed(piece)) return replies.push_back("!"), replies;
    for (;;) {
      auto next = reader.Next();
      if (!next.ok()) return replies.push_back("!"), replies;
      if (!next.value()) break;
      const Reply& reply = *next.value();
      std::size_t bytes = 0;
      std::size_t elements = 0;
      measure(reply, bytes, elements);
      check(bytes <= kMaxBytes, "reply over the byte bound");
      check(elements <= kMaxElements, "reply over the element bound");
      replies.push_back(shown(reply));
    }
  }
  return replies;
}

void readBoth(std::string_view stream, std::string_view steps) {
  std::vector<std::string> whole = readAll(stream, "");
  std::vector<std::string> pieces = readAll(stream, steps);
  // A reading may stop early where a bound on what waits is checked between pieces; the replies
  // before that must agree.
  std::size_t common = std::min(whole.size(), pieces.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (whole[i] == "!" || pieces[i] == "!") break;
    check(whole[i] == pieces[i], "a reply read in pieces differs from the one read at once");
  }
  bool whole_failed = !whole.empty() && whole.back() == "!";
  bool pieces_failed = !pieces.empty() && pieces.back() == "!";
  if (!whole_failed && !pieces_failed) {
    check(whole.size() == pieces.size(), "pieces gave a different number of replies");
  }
}

// What reading a built stream must give.
struct Expected {
  std::vector<std::string> replies;
  // kError: an error follows the replies. kOpen: bytes of unknown meaning follow them.
  enum class End { kClean, kError, kOpen } end = End::kClean;
};

// One reply as built: its wire form, and whether the reader must refuse it.
struct Built {
  Reply reply;
  std::string wire;
  bool refused = false;
  // What the reader makes of it and of all that follows is not known.
  bool open = false;
};

class Builder {
 public:
  explicit Builder(FuzzedDataProvider& in) : in_(in) {}

  // Replies until the input runs out or a reply ends what can be predicted.
  void Build() {
    while (in_.remaining_bytes() > 0 && stream_.size() < kMaxStream &&
           want_.end == Expected::End::kClean && !ended_) {
      next();
    }
  }

  const std::string& Stream() const { return stream_; }
  const Expected& Want() const { return want_; }

 private:
  void next() {
    switch (in_.ConsumeIntegralInRange(0, 15)) {
      case 0:
        passedOver();
        return;
      case 1:
        return cutShort();
      case 2:
        // No real server has strings this long; the reader gives up on them.
        stream_ += "$" +
                   std::to_string(in_.ConsumeIntegralInRange<std::uint64_t>(
                       kMaxPassOver + 1, std::uint64_t{1} << 62)) +
                   "\r\n";
        want_.end = Expected::End::kError;
        return;
      case 3:
        // RESP3 types and other bytes this reader does not know.
        stream_ +=
            in_.PickValueInArray({'_', ',', '#', '=', '%', '~', '>', '(', '|', '!', 'x', '\r'});
        stream_ += in_.ConsumeBytesAsString(in_.ConsumeIntegralInRange(0, 8));
        want_.end = Expected::End::kError;
        return;
      case 4:
        stream_ += in_.ConsumeRandomLengthString(64);
        want_.end = Expected::End::kOpen;
        return;
      default:
        break;
    }
    Budget budget;
    Built built = reply(0, budget);
    stream_ += built.wire;
    if (built.open) {
      want_.end = Expected::End::kOpen;
    } else if (built.refused) {
      want_.end = Expected::End::kError;
    } else {
      want_.replies.push_back(shown(built.reply));
    }
  }

  // A string beyond the bound as the first thing of a reply: passed over, with all its bytes,
  // or with only some of them, which leaves the rest of the stream inside it.
  void passedOver() {
    bool whole = in_.ConsumeIntegralInRange(0, 3) < 3;
    // Mostly a little beyond the bound, at times beyond several reads.
    std::uint64_t beyond = in_.ConsumeIntegralInRange(0, 7) == 7 ? 4096 : 300;
    std::uint64_t length =
        whole ? in_.ConsumeIntegralInRange<std::uint64_t>(kMaxBytes + 1, kMaxBytes + beyond)
              : in_.ConsumeIntegralInRange<std::uint64_t>(kMaxBytes + 1, kMaxPassOver);
    stream_ += "$" + std::to_string(length) + "\r\n";
    std::string body = filler(whole ? length : in_.ConsumeIntegralInRange<std::uint64_t>(0, 64));
    stream_ += body;
    if (whole) stream_ += "\r\n";
    want_.replies.push_back(shown(Reply{.type = Reply::Type::kTooLarge}));
    ended_ = !whole;
  }

  // A reply whose last bytes have not arrived: of one within the bounds nothing comes out.
  void cutShort() {
    Budget budget;
    Built built = reply(0, budget);
    std::size_t keep = in_.ConsumeIntegralInRange<std::size_t>(0, built.wire.size() - 1);
    stream_ += built.wire.substr(0, keep);
    bool passed = built.reply.type == Reply::Type::kTooLarge;
    if (built.refused || built.open || passed) want_.end = Expected::End::kOpen;
    ended_ = true;
  }

  struct Budget {
    std::size_t bytes = 0;
    std::size_t elements = 0;
  };

  Built reply(int depth, Budget& budget) {
    Built out;
    switch (in_.ConsumeIntegralInRange(0, 7)) {
      case 0:
      case 1: {
        bool status = in_.ConsumeBool();
        out.reply.type = status ? Reply::Type::kStatus : Reply::Type::kError;
        out.reply.text = line();
        out.wire = (status ? "+" : "-") + out.reply.text + "\r\n";
        budget.bytes += out.reply.text.size();
        out.refused = budget.bytes > kMaxBytes;
        return out;
      }
      case 2:
        out.reply.type = Reply::Type::kInteger;
        out.wire = ":" + integer(out.reply.integer, out.refused) + "\r\n";
        return out;
      case 3: {
        out.reply.type = Reply::Type::kNil;
        char type = in_.ConsumeBool() ? '$' : '*';
        // Only -1 is nil; a longer negative length is no reply.
        int length =
            in_.ConsumeIntegralInRange(0, 7) == 7 ? -in_.ConsumeIntegralInRange(2, 300) : -1;
        out.wire = type + std::to_string(length) + "\r\n";
        out.refused = length != -1 || (type == '*' && depth > kMaxArrayDepth);
        return out;
      }
      case 4:
      case 5: {
        std::size_t length = in_.ConsumeIntegralInRange(0, 7) == 7
                                 ? in_.ConsumeIntegralInRange<std::size_t>(0, kMaxBytes + 64)
                                 : in_.ConsumeIntegralInRange<std::size_t>(0, 32);
        std::string bytes = length <= 32 ? in_.ConsumeBytesAsString(length) : "";
        if (bytes.size() < length) bytes += filler(length - bytes.size());
        bool padded = false;
        out.wire = header('$', length, padded) + bytes + "\r\n";
        if (depth == 0 && length > kMaxBytes) {
          out.reply.type = Reply::Type::kTooLarge;
          // The reader may pass over a string whose length has leading zeros, or refuse it.
          out.open = padded;
          return out;
        }
        out.reply.type = Reply::Type::kString;
        out.reply.text = std::move(bytes);
        budget.bytes += length;
        out.refused = padded || budget.bytes > kMaxBytes;
        return out;
      }
      default:
        break;
    }
    std::size_t count = in_.ConsumeIntegralInRange(0, 7) == 7
                            ? in_.ConsumeIntegralInRange<std::size_t>(0, kMaxElements + 1)
                            : in_.ConsumeIntegralInRange<std::size_t>(0, 3);
    out.reply.type = Reply::Type::kArray;
    bool padded = false;
    out.wire = header('*', count, padded);
    budget.elements += count;
    if (padded || depth > kMaxArrayDepth || budget.elements > kMaxElements) {
      out.refused = true;
      return out;
    }
    for (std::size_t i = 0; i < count; ++i) {
      Built element = reply(depth + 1, budget);
      out.wire += element.wire;
      if (element.refused) {
        out.refused = true;
        return out;
      }
      out.reply.elements.push_back(std::move(element.reply));
    }
    return out;
  }

  // "$" or "*" and a count, at times with leading zeros, which no server writes.
  std::string header(char type, std::size_t count, bool& padded) {
    padded = in_.ConsumeIntegralInRange(0, 15) == 15;
    return type + std::string(padded ? in_.ConsumeIntegralInRange(1, 3) : 0, '0') +
           std::to_string(count) + "\r\n";
  }

  // The text of a status or error: any bytes but CR LF, which ends it; now and then beyond the
  // byte bound.
  std::string line() {
    std::string raw = in_.ConsumeRandomLengthString(48);
    if (in_.ConsumeIntegralInRange(0, 15) == 15) {
      raw += filler(in_.ConsumeIntegralInRange<std::size_t>(kMaxBytes - 64, kMaxBytes + 64));
    }
    std::string text;
    for (char c : raw) {
      if (c == '\n' && !text.empty() && text.back() == '\r') continue;
      text += c;
    }
    return text;
  }

  // A decimal integer as a server writes it, or a text that is none.
  std::string integer(long long& value, bool& refused) {
    using Limits = std::numeric_limits<long long>;
    if (in_.ConsumeIntegralInRange(0, 7) == 7) {
      refused = true;
      return in_.PickValueInArray<std::string>(
          {"", "-0", "+1", "01", "1a", " 1", "1.0", "9223372036854775808", "-9223372036854775809"});
    }
    switch (in_.ConsumeIntegralInRange(0, 3)) {
      case 0:
        value = in_.PickValueInArray({0ll, 1ll, -1ll, Limits::max(), Limits::min()});
        break;
      case 1:
        value = in_.ConsumeIntegral<std::int8_t>();
        break;
      default:
        value = in_.ConsumeIntegral<long long>();
        break;
    }
    return std::to_string(value);
  }

  // length bytes cycling through a short fuzzed pattern, which may hold line ends and types.
  std::string filler(std::uint64_t length) {
    std::string pattern = in_.ConsumeBytesAsString(in_.ConsumeIntegralInRange(1, 8));
    if (pattern.empty()) pattern = "x";
    std::string out;
    out.reserve(length + pattern.size());
    while (out.size() < length) out += pattern;
    out.resize(length);
    return out;
  }

  FuzzedDataProvider& in_;
  std::string stream_;
  Expected want_;
  bool ended_ = false;
};

// For a report: the stream with its control bytes escaped, then both lists of replies.
void dump(std::string_view stream, const Expected& want, const std::vector<std::string>& got) {
  std::string text;
  for (unsigned char c : stream) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      text += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      text += escaped;
    }
  }
  std::fprintf(stderr, "stream: %s\nexpected (end %d):\n", text.c_str(),
               static_cast<int>(want.end));
  for (const std::string& reply : want.replies) std::fprintf(stderr, "  %s\n", reply.c_str());
  std::fprintf(stderr, "read:\n");
  for (const std::string& reply : got) std::fprintf(stderr, "  %s\n", reply.c_str());
}

// Read at once and in pieces, the stream gives the replies it was built from, and then an error
// or nothing as the builder said.
void checkBuilt(FuzzedDataProvider& in) {
  std::string steps = in.ConsumeBytesAsString(in.ConsumeIntegralInRange(1, 8));
  if (steps.empty()) steps.assign(1, '\0');
  Builder builder(in);
  builder.Build();
  const Expected& want = builder.Want();
  for (std::string_view cut : {std::string_view(), std::string_view(steps)}) {
    std::vector<std::string> got = readAll(builder.Stream(), cut);
    auto check = [&](bool holds, const char* what) {
      if (!holds) dump(builder.Stream(), want, got);
      ::check(holds, what);
    };
    check(got.size() >= want.replies.size(), "replies that arrived whole are missing");
    for (std::size_t i = 0; i < want.replies.size(); ++i) {
      check(got[i] == want.replies[i], "a reply is not the one that was sent");
    }
    switch (want.end) {
      case Expected::End::kClean:
        check(got.size() == want.replies.size(), "more replies than were sent");
        break;
      case Expected::End::kError:
        check(got.size() == want.replies.size() + 1 && got.back() == "!",
              "a reply beyond a bound or of an unknown type is not refused");
        break;
      case Expected::End::kOpen:
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  if (data[0] % 2 == 0) {
    tavelin::fuzz::CutInput cut(data + 1, size - 1);
    readBoth(cut.stream, cut.steps);
    return 0;
  }
  FuzzedDataProvider in(data + 1, size - 1);
  checkBuilt(in);
  return 0;
}

/*
 * Turns a "Range" header into a plan and formats the reply's pieces. PlanRanges splits the header,
 * has ParseSpec resolve each piece to a start and length clamped to the file, and uses Overlap to
 * decide whether the ranges can be sent as asked. ContentRange and MultipartBody do no checks of
 * their own: they rely on non-empty ranges planned for the same size as the data.
 */
#include "internal/platform/http/range.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <random>

#include "internal/platform/strings/strings.h"

namespace tavelin::http {
namespace {

std::optional<int64_t> ParseNonNegative(std::string_view s) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // from_chars accepts a minus sign and stops at the first foreign character, hence the tests for
  // sign and end. "12x", an empty string and a number too large for int64_t all give nullopt.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty() || value < 0) {
    return std::nullopt;
  }
  return value;
}

// Takes a copy, so that sorting does not disturb the order in which the plan sends its ranges.
// Once sorted by start, comparing neighbours is enough. Ranges that only touch pass: 0-4 and 5-9
// give 5 < 0 + 5, which is false.
bool Overlap(std::vector<ByteRange> ranges) {
  std::sort(ranges.begin(), ranges.end(),
            [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
  for (size_t i = 1; i < ranges.size(); ++i) {
    if (ranges[i].start < ranges[i - 1].start + ranges[i - 1].length) return true;
  }
  return false;
}

enum class Spec { kRange, kOutside, kInvalid };

// One "first-last", "first-" or "-suffix" against a file of size bytes.
Spec ParseSpec(std::string_view spec, int64_t size, ByteRange& range) {
  size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return Spec::kInvalid;
  std::string_view first = strings::TrimBlanks(spec.substr(0, dash));
  std::string_view last = strings::TrimBlanks(spec.substr(dash + 1));
  if (first.empty()) {
    std::optional<int64_t> suffix = ParseNonNegative(last);
    if (!suffix) return Spec::kInvalid;
    // A suffix longer than the file means all of it: "-500" of 200 bytes gives {0, 200}. A length
    // of 0, from "-0" or an empty file, counts as outside.
    int64_t length = std::min(*suffix, size);
    range = {size - length, length};
    return length == 0 ? Spec::kOutside : Spec::kRange;
  }
  std::optional<int64_t> from = ParseNonNegative(first);
  if (!from) return Spec::kInvalid;
  if (*from >= size) return Spec::kOutside;
  int64_t to = size - 1;
  if (!last.empty()) {
    std::optional<int64_t> end = ParseNonNegative(last);
    if (!end || *from > *end) return Spec::kInvalid;
    to = std::min(*end, size - 1);
  }
  // Both ends are inclusive, hence the + 1: "990-2000" of 1000 bytes has to = 999 and gives {990,
  // 10}.
  range = {*from, to - *from + 1};
  return Spec::kRange;
}

}  // namespace

RangePlan PlanRanges(std::string_view header, int64_t size) {
  using Kind = RangePlan::Kind;
  if (!header.starts_with("bytes=")) return {Kind::kInvalid, {}};
  header.remove_prefix(6);
  RangePlan plan{Kind::kPartial, {}};
  bool outside = false;
  size_t asked = 0;
  for (std::string_view piece : strings::Split(header, ',')) {
    std::string_view spec = strings::TrimBlanks(piece);
    if (spec.empty()) continue;
    // Ranges outside the file count too, while empty pieces do not. The scan stops at the 101st,
    // so later pieces are not even parsed.
    if (++asked > kMaxRanges) return {Kind::kWhole, {}};
    ByteRange range{};
    switch (ParseSpec(spec, size, range)) {
      case Spec::kInvalid:
        return {Kind::kInvalid, {}};
      case Spec::kOutside:
        outside = true;
        break;
      case Spec::kRange:
        plan.ranges.push_back(range);
        break;
    }
  }
  // An empty file has no byte to point at; it is simply sent whole.
  if (plan.ranges.empty() && outside && size > 0) return {Kind::kUnsatisfiable, {}};
  // A header without any spec, such as "bytes=", also ends here, as does one that asks for
  // overlapping ranges like "0-9,5-14".
  if (plan.ranges.empty() || Overlap(plan.ranges)) return {Kind::kWhole, {}};
  return plan;
}

std::string ContentRange(const ByteRange& range, int64_t size) {
  return fmt::format("bytes {}-{}/{}", range.start, range.start + range.length - 1, size);
}

// Each thread has its own generator, so no lock is needed. Four numbers of 16 digits make 64, cut
// to 60 to stay within the 70 characters MIME allows a boundary.
std::string RandomBoundary() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::string boundary;
  for (int i = 0; i < 4; ++i) boundary += fmt::format("{:016x}", random());
  return boundary.substr(0, 60);
}

std::string MultipartBody(const std::vector<ByteRange>& ranges, std::string_view data,
                          std::string_view type, std::string_view boundary) {
  auto size = static_cast<int64_t>(data.size());
  std::string body;
  for (size_t i = 0; i < ranges.size(); ++i) {
    // The line break before a delimiter belongs to the delimiter, not to the part's data, so only
    // the first one goes without.
    body += i == 0 ? "--" : "\r\n--";
    body += boundary;
    fmt::format_to(std::back_inserter(body), "\r\nContent-Range: {}\r\nContent-Type: {}\r\n\r\n",
                   ContentRange(ranges[i], size), type);
    body.append(data.substr(ranges[i].start, ranges[i].length));
  }
  body += "\r\n--";
  body += boundary;
  body += "--\r\n";
  return body;
}

}  // namespace tavelin::http

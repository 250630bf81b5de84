// A "Range" header against a file: a partial answer names only bytes of the file, none twice, at
// most kMaxRanges ranges, and its multipart body carries exactly those bytes. The first byte picks
// the input's kind: header text as it comes, or a header built from specs whose numbers are
// chosen around the file's size, whose plan is then known in advance.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/http/range.h"

namespace {

using tavelin::http::ByteRange;
using tavelin::http::kMaxRanges;
using tavelin::http::RangePlan;
using Kind = RangePlan::Kind;

// Aborting makes libFuzzer stop at the input and keep it as a failing case; the message on stderr
// tells which rule broke.
void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

void checkPartial(const RangePlan& plan, std::int64_t size) {
  check(!plan.ranges.empty() && plan.ranges.size() <= kMaxRanges,
        "partial answer with no ranges or too many");
  // Sorted by start, one pass over the ranges finds an overlap between any two. The plan keeps its
  // own order, which checkBody relies on to walk the parts.
  std::vector<ByteRange> sorted = plan.ranges;
  std::sort(sorted.begin(), sorted.end(),
            [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
  // Starting from 0 also refuses a negative start in the first range.
  std::int64_t end = 0;
  for (const ByteRange& range : sorted) {
    check(range.start >= end, "ranges overlap");
    // Written as a subtraction because start + length could overflow for a size near the int64
    // maximum. Once this holds, the sum on the next line is at most size.
    check(range.length > 0 && range.start <= size - range.length, "range outside the file");
    end = range.start + range.length;
    std::string text = tavelin::http::ContentRange(range, size);
    // The header names the last byte, not the one after it: start 0 and length 5 in a file of 10
    // bytes give "bytes 0-4/10".
    check(text == "bytes " + std::to_string(range.start) + "-" + std::to_string(end - 1) + "/" +
                      std::to_string(size),
          "Content-Range does not name the range");
  }
}

// For a file small enough to hold: every part's bytes are the file's bytes of its range.
void checkBody(const RangePlan& plan, std::int64_t size) {
  std::string data(static_cast<std::size_t>(size), '\0');
  // A repeating alphabet makes a range that is shifted by a few bytes show up as different text.
  // It holds no line breaks, so the search for a blank line cannot stop inside file data.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  const std::string boundary = tavelin::http::RandomBoundary();
  std::string body = tavelin::http::MultipartBody(plan.ranges, data, "text/plain", boundary);
  std::size_t at = 0;
  for (const ByteRange& range : plan.ranges) {
    std::size_t head = body.find("\r\n\r\n", at);
    check(head != std::string::npos, "part without a header");
    std::string_view bytes(body.data() + head + 4, static_cast<std::size_t>(range.length));
    check(bytes == std::string_view(data).substr(range.start, range.length),
          "part carries other bytes than its range");
    at = head + 4 + static_cast<std::size_t>(range.length);
  }
  // By now at stands just behind the last part's bytes, so this refuses anything extra before or
  // after the closing delimiter.
  check(body.substr(at) == "\r\n--" + boundary + "--\r\n", "body does not end with its boundary");
}

// Checks what must hold for any header, predicted or not, and hands the plan back so that
// checkBuilt can compare it with its own.
RangePlan checkPlan(std::string_view header, std::int64_t size) {
  RangePlan plan = tavelin::http::PlanRanges(header, size);
  if (plan.kind != Kind::kPartial) {
    check(plan.ranges.empty(), "ranges beside an answer that is not partial");
    return plan;
  }
  checkPartial(plan, size);
  // Building the file and its body takes memory in step with the size, so only small files get
  // this check.
  if (size <= 4096) checkBody(plan, size);
  return plan;
}

// The first eight bytes give the file's size (at most 2^40 bytes), the rest is the header.
void checkText(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return;
  std::uint64_t raw = 0;
  std::memcpy(&raw, data, 8);
  // The size comes from the low 40 bits and the choice of a small file from the top bit, so
  // neither sways the other.
  auto file_size = static_cast<std::int64_t>(raw % (std::uint64_t{1} << 40));
  // Small files are as likely as large ones.
  if (raw >> 63) file_size %= 4096;
  checkPlan(std::string_view(reinterpret_cast<const char*>(data) + 8, size - 8), file_size);
}

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// A number as written in a spec, and its value when it is one the header may hold.
struct Number {
  std::string text;
  // Empty for a negative number, one above the int64 maximum, or a text that is no number. Leading
  // zeros and outer blanks change only text.
  std::optional<std::int64_t> value;
};

// Blanks come up in one draw of eight; an exhausted provider returns the lowest value, which means
// none.
std::string blanks(FuzzedDataProvider& in) {
  return in.ConsumeIntegralInRange(0, 7) == 7 ? in.PickValueInArray<std::string>({" ", "\t", "  "})
                                              : "";
}

// Numbers at the edges of the file and of int64, some written with leading zeros or blanks, and
// texts that are no number.
Number number(FuzzedDataProvider& in, std::int64_t size) {
  // Wider than int64 because size + 1 and the numbers above kMax would overflow there.
  __int128 value = 0;
  switch (in.ConsumeIntegralInRange(0, 10)) {
    case 0:
      value = 0;
      break;
    case 1:
      value = 1;
      break;
    case 2:
      // For an empty file this is -1, which is written with its minus sign and has no value.
      value = __int128{size} - 1;
      break;
    case 3:
      value = size;
      break;
    case 4:
      value = __int128{size} + 1;
      break;
    case 5:
      value = in.ConsumeIntegralInRange<std::int64_t>(0, size);
      break;
    case 6:
      value = in.ConsumeIntegralInRange<std::int64_t>(0, kMax);
      break;
    case 7:
      value = kMax;
      break;
    case 8:
      value = __int128{kMax} + 1 + in.ConsumeIntegral<std::uint16_t>();
      break;
    case 9:
      value = -1 - __int128{in.ConsumeIntegral<std::uint8_t>()};
      break;
    default:
      // The last text is 2^64, which a parser that wraps around would take for 0.
      return {in.PickValueInArray<std::string>({"x", "+1", "1 2", "0x1", "1.0", "1e3", "\r1",
                                                "\xef\xbc\x91", "18446744073709551616"}),
              std::nullopt};
  }
  std::string digits;
  // The digits.empty() test lets the loop run once for 0, which would otherwise give no digit at
  // all.
  for (unsigned __int128 rest = value < 0 ? -value : value; digits.empty() || rest > 0;
       rest /= 10) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(rest % 10)));
  }
  // Zeros go in before the sign does, so -5 with two of them reads "-005".
  digits.insert(0, in.ConsumeIntegralInRange(0, 7) == 7 ? in.ConsumeIntegralInRange(1, 3) : 0, '0');
  if (value < 0) digits.insert(0, "-");
  std::optional<std::int64_t> known;
  if (value >= 0 && value <= kMax) known = static_cast<std::int64_t>(value);
  std::string before = blanks(in);
  return {before + digits + blanks(in), known};
}

// What one spec adds to the plan: the rules of PlanRanges, in terms of the numbers as built.
enum class Outcome { kRange, kOutside, kInvalid };

struct Spec {
  // checkBuilt draws 0 to 6 and casts it to a form, so a new form needs that range widened as
  // well.
  enum class Form { kFromTo, kFrom, kSuffix, kDashOnly, kNoDash, kBlank, kText } form;
  Number first;
  Number last;
};

// The caller may use range only when the result is kRange.
Outcome outcome(const Spec& spec, std::int64_t size, ByteRange& range) {
  switch (spec.form) {
    case Spec::Form::kSuffix: {
      if (!spec.last.value) return Outcome::kInvalid;
      // In a file of 10 bytes "-3" gives start 7 and length 3, and "-15" gives the whole file.
      // "-0", or any suffix of an empty file, comes out as kOutside.
      std::int64_t length = std::min(*spec.last.value, size);
      range = {size - length, length};
      return length == 0 ? Outcome::kOutside : Outcome::kRange;
    }
    case Spec::Form::kFrom:
    case Spec::Form::kFromTo: {
      if (!spec.first.value) return Outcome::kInvalid;
      std::int64_t from = *spec.first.value;
      // A start past the end drops the spec whatever follows its dash.
      if (from >= size) return Outcome::kOutside;
      std::int64_t to = size - 1;
      if (spec.form == Spec::Form::kFromTo) {
        // The end is judged only once the start is known to lie in the file: with 10 bytes, "12-x"
        // is outside, while "5-x" and "5-3" are invalid.
        if (!spec.last.value || *spec.last.value < from) return Outcome::kInvalid;
        // An end past the file is cut back to the last byte: with 10 bytes, "5-99" becomes start 5
        // and length 5.
        to = std::min(*spec.last.value, size - 1);
      }
      range = {from, to - from + 1};
      return Outcome::kRange;
    }
    default:
      return Outcome::kInvalid;
  }
}

// Walks the specs in header order, and the first one that settles the answer wins. No value means
// that no prediction is made.
std::optional<RangePlan> expectedPlan(bool prefixed, const std::vector<Spec>& specs,
                                      std::int64_t size) {
  if (!prefixed) return RangePlan{Kind::kInvalid, {}};
  RangePlan plan{Kind::kPartial, {}};
  bool outside = false;
  std::size_t asked = 0;
  for (const Spec& spec : specs) {
    if (spec.form == Spec::Form::kBlank) continue;
    // Free text may be blank or several specs.
    if (spec.form == Spec::Form::kText) return std::nullopt;
    // Specs outside the file count towards the limit, blank ones do not. The spec that goes over
    // it is never judged, so being invalid there changes nothing, while an invalid one earlier has
    // already decided the answer.
    if (++asked > kMaxRanges) return RangePlan{Kind::kWhole, {}};
    ByteRange range{};
    switch (outcome(spec, size, range)) {
      case Outcome::kInvalid:
        return RangePlan{Kind::kInvalid, {}};
      case Outcome::kOutside:
        outside = true;
        break;
      case Outcome::kRange:
        plan.ranges.push_back(range);
        break;
    }
  }
  if (plan.ranges.empty()) {
    // With 10 bytes, "12-" alone is unsatisfiable. An empty file, or a header of blank specs only,
    // gets the whole file.
    return RangePlan{outside && size > 0 ? Kind::kUnsatisfiable : Kind::kWhole, {}};
  }
  std::vector<ByteRange> sorted = plan.ranges;
  std::sort(sorted.begin(), sorted.end(),
            [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    // Comparing neighbours is enough once sorted. Ranges that merely touch, such as 0-4 and 5-9,
    // are kept.
    if (sorted[i].start < sorted[i - 1].start + sorted[i - 1].length) {
      return RangePlan{Kind::kWhole, {}};
    }
  }
  return plan;
}

std::int64_t fileSize(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0:
      return in.ConsumeIntegralInRange<std::int64_t>(0, 3);
    case 1:
      return in.ConsumeIntegralInRange<std::int64_t>(0, 64);
    case 2:
      // 4095 to 4097 lies on both sides of the size up to which checkPlan also checks the body.
      return 4095 + in.ConsumeIntegralInRange<std::int64_t>(0, 2);
    case 3:
      return in.ConsumeIntegralInRange<std::int64_t>(0, std::int64_t{1} << 40);
    case 4:
      return kMax - in.ConsumeIntegralInRange<std::int64_t>(0, 1);
    case 5:
      return in.ConsumeIntegralInRange<std::int64_t>(0, kMax);
    default:
      return in.ConsumeIntegralInRange<std::int64_t>(0, 4096);
  }
}

void checkBuilt(FuzzedDataProvider& in) {
  std::int64_t size = fileSize(in);
  std::string prefix = in.ConsumeIntegralInRange(0, 15) < 15
                           ? "bytes="
                           : in.PickValueInArray<std::string>(
                                 {"Bytes=", "bytes =", " bytes=", "bytes", "items=", ""});
  std::string header = prefix;
  std::vector<Spec> specs;
  // Up to a little more than kMaxRanges specs.
  std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, 7) == 7
                          ? in.ConsumeIntegralInRange<std::size_t>(90, kMaxRanges + 10)
                          : in.ConsumeIntegralInRange<std::size_t>(0, 8);
  // Stops when the input runs out, since an empty provider would go on giving the same lowest
  // choices, adding "0-0" again and again.
  for (std::size_t i = 0; i < count && in.remaining_bytes() > 0; ++i) {
    // The separator is written before blank specs too, which gives empty list elements such as
    // "1-2,,3-".
    if (i > 0) header += in.PickValueInArray<std::string>({",", ",", ", ", ",\t"});
    Spec spec{static_cast<Spec::Form>(in.ConsumeIntegralInRange(0, 6)), {}, {}};
    std::string text;
    switch (spec.form) {
      case Spec::Form::kFromTo:
        spec.first = number(in, size);
        spec.last = number(in, size);
        text = spec.first.text + "-" + spec.last.text;
        break;
      case Spec::Form::kFrom:
        spec.first = number(in, size);
        text = spec.first.text + "-" + blanks(in);
        break;
      case Spec::Form::kSuffix:
        spec.last = number(in, size);
        text = blanks(in) + "-" + spec.last.text;
        break;
      case Spec::Form::kDashOnly:
        text = blanks(in) + "-" + blanks(in);
        break;
      case Spec::Form::kNoDash:
        spec.first = number(in, size);
        text = spec.first.text;
        // A number text may hold a dash of its own.
        if (text.find('-') != std::string::npos) text = "7";
        break;
      case Spec::Form::kBlank:
        text = blanks(in);
        break;
      case Spec::Form::kText:
        text = in.ConsumeRandomLengthString(16);
        text.erase(std::remove(text.begin(), text.end(), ','), text.end());
        break;
    }
    header += text;
    specs.push_back(std::move(spec));
  }

  RangePlan plan = checkPlan(header, size);
  // The whole header is tested, not the chosen prefix, because free text can complete it: "bytes"
  // followed by a text starting with "=" does begin with "bytes=".
  std::optional<RangePlan> want = expectedPlan(header.starts_with("bytes="), specs, size);
  if (!want) return;
  check(plan.kind == want->kind, "the header gets another kind of answer");
  check(plan.ranges.size() == want->ranges.size(), "the header gets another number of ranges");
  // Ranges are compared in header order, so a plan that sorts or merges them fails here. The size
  // check above keeps both indexes in bounds.
  for (std::size_t i = 0; i < plan.ranges.size(); ++i) {
    check(plan.ranges[i].start == want->ranges[i].start &&
              plan.ranges[i].length == want->ranges[i].length,
          "the header gets other ranges");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // Only the lowest bit of the first byte counts, and neither kind of input sees that byte again.
  if (data[0] % 2 == 0) {
    checkText(data + 1, size - 1);
    return 0;
  }
  FuzzedDataProvider in(data + 1, size - 1);
  checkBuilt(in);
  return 0;
}

// A "Range" header against a file: a partial answer names only bytes of the file, none twice, at
// most kMaxRanges ranges, and its multipart body carries exactly those bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/http/range.h"

namespace {

using tavelin::http::ByteRange;
using tavelin::http::RangePlan;

void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

void checkPartial(const RangePlan& plan, std::int64_t size) {
  check(!plan.ranges.empty() && plan.ranges.size() <= tavelin::http::kMaxRanges,
        "partial answer with no ranges or too many");
  std::vector<ByteRange> sorted = plan.ranges;
  std::sort(sorted.begin(), sorted.end(),
            [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
  std::int64_t end = 0;
  for (const ByteRange& range : sorted) {
    check(range.start >= end, "ranges overlap");
    check(range.length > 0 && range.start <= size - range.length, "range outside the file");
    end = range.start + range.length;
    std::string text = tavelin::http::ContentRange(range, size);
    check(text == "bytes " + std::to_string(range.start) + "-" + std::to_string(end - 1) + "/" +
                      std::to_string(size),
          "Content-Range does not name the range");
  }
}

// For a file small enough to hold: every part's bytes are the file's bytes of its range.
void checkBody(const RangePlan& plan, std::int64_t size) {
  std::string data(static_cast<std::size_t>(size), '\0');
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
  check(body.substr(at) == "\r\n--" + boundary + "--\r\n", "body does not end with its boundary");
}

}  // namespace

// The first eight bytes give the file's size (at most 2^40 bytes), the rest is the header.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  std::uint64_t raw = 0;
  std::memcpy(&raw, data, 8);
  auto file_size = static_cast<std::int64_t>(raw % (std::uint64_t{1} << 40));
  // Small files are as likely as large ones.
  if (raw >> 63) file_size %= 4096;
  std::string_view header(reinterpret_cast<const char*>(data) + 8, size - 8);
  RangePlan plan = tavelin::http::PlanRanges(header, file_size);
  if (plan.kind != RangePlan::Kind::kPartial) {
    check(plan.ranges.empty(), "ranges beside an answer that is not partial");
    return 0;
  }
  checkPartial(plan, file_size);
  if (file_size <= 4096) checkBody(plan, file_size);
  return 0;
}

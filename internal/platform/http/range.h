#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavelin::http {

struct ByteRange {
  int64_t start;
  int64_t length;
};

// How a file answers a "Range" header.
struct RangePlan {
  enum class Kind {
    kWhole,          // 200 with the whole file
    kPartial,        // 206 with ranges, in the order asked
    kInvalid,        // 416: the header is malformed
    kUnsatisfiable,  // 416 with "Content-Range: bytes */<size>": no range lies in the file
  };
  Kind kind = Kind::kWhole;
  std::vector<ByteRange> ranges;
};

// The plan for a "Range" header against a file of size bytes. Ranges that lie past the end are
// dropped. More than kMaxRanges ranges, or ranges that overlap (and so together could ask for more
// than the file), get the whole file: an answer is never larger than the file and its part headers.
RangePlan PlanRanges(std::string_view header, int64_t size);
inline constexpr size_t kMaxRanges = 100;

// "bytes <first>-<last>/<size>".
std::string ContentRange(const ByteRange& range, int64_t size);

// A fresh multipart boundary: 60 random hex digits.
std::string RandomBoundary();

// The multipart/byteranges body of ranges of data, each part of media type type.
std::string MultipartBody(const std::vector<ByteRange>& ranges, std::string_view data,
                          std::string_view type, std::string_view boundary);

}  // namespace tavelin::http

#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavelin::markdown {

inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The text md4c parses, made from a document's bytes: U+FFFD for every byte that does not begin
// a valid UTF-8 sequence; tamed where md4c 0.4.8 would take quadratic time; followed by padding,
// since md4c reads (and at times reports) a little past the end of its input.
class Source {
 public:
  explicit Source(std::string_view text);

  std::string_view Text() const { return std::string_view(copy_.data(), size_); }
  // The part of [p, p + n) that may be shown: cut to the text when p points into the copy (none
  // of the padding), all of it when p points elsewhere (md4c's own strings).
  std::string_view Clip(const char* p, std::size_t n) const;

 private:
  std::string copy_;
  std::size_t size_;
};

}  // namespace tavelin::markdown

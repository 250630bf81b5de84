/*
 * Trims and compares text byte by byte under ASCII rules, whatever the locale; the trims return
 * views into the caller's text, which must outlive them.
 */
#include "internal/platform/strings/strings.h"

#include <algorithm>

namespace tavelin::strings {
namespace {

std::string_view TrimAny(std::string_view text, std::string_view set) {
  std::size_t first = text.find_first_not_of(set);
  // Nothing but trimmed bytes: without this, substr would throw on npos.
  if (first == std::string_view::npos) return text.substr(text.size());
  return text.substr(first, text.find_last_not_of(set) - first + 1);
}

}  // namespace

std::string_view TrimSpace(std::string_view text) { return TrimAny(text, " \t\n\v\f\r"); }

std::string_view TrimBlanks(std::string_view text) { return TrimAny(text, " \t"); }

bool EqualFold(std::string_view a, std::string_view b) {
  // The sizes must match first, as std::equal reads a.size() bytes from b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ToLower(x) == ToLower(y);
         });
}

}  // namespace tavelin::strings

/*
 * Converts between raw bytes and their escaped form in URLs. Both decoders run the same loop and
 * differ only in how they treat "+"; one bad escape fails the whole text, so no partial result
 * gets out. Encoding makes two passes, one to count and one to write.
 */
#include "internal/platform/urls/percent.h"

#include <algorithm>
#include <functional>

namespace tavelin::urls {
namespace {

std::optional<std::string> decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (plus_is_space && text[i] == '+') {
      out += ' ';
      continue;
    }
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie within the text, so "%4" at the end fails; "%41" gives 4 * 16 + 1 = 65,
    // "A".
    int high = i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
    int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    // The decoded byte is not examined again: "%2541" becomes "%41", not "A".
    i += 2;
  }
  return out;
}

}  // namespace

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> PercentDecode(std::string_view text) {
  if (text.find('%') == std::string_view::npos) return std::string(text);
  return decode(text, false);
}

std::optional<std::string> FormDecode(std::string_view text) { return decode(text, true); }

// Sized once and filled in place: a hostile text may need an escape for every byte.
std::string PercentEncode(std::string_view text, const ByteSet& keep, HexCase hex_case) {
  const char* digits = hex_case == HexCase::kUpper ? "0123456789ABCDEF" : "0123456789abcdef";
  // Where char is signed, bytes from 0x80 up would otherwise become negative indexes.
  auto kept = [&](char c) { return keep[static_cast<unsigned char>(c)]; };
  auto escaped =
      static_cast<std::size_t>(std::count_if(text.begin(), text.end(), std::not_fn(kept)));
  // An escape turns one byte into three, so "a b" with its space escaped takes 3 + 2 = 5 bytes.
  // The writing loop must use the same test as the count to fill exactly that.
  std::string out(text.size() + 2 * escaped, '\0');
  char* w = out.data();
  for (char c : text) {
    if (kept(c)) {
      *w++ = c;
    } else {
      auto byte = static_cast<unsigned char>(c);
      *w++ = '%';
      *w++ = digits[byte >> 4];
      *w++ = digits[byte & 0xF];
    }
  }
  return out;
}

}  // namespace tavelin::urls

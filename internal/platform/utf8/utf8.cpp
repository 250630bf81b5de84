/*
 * Converts between UTF-8 bytes and code points, one at a time. Decoding needs i within s and
 * leaves rune untouched when it returns 0, so the caller must then choose how far to move on.
 */
#include "internal/platform/utf8/utf8.h"

namespace tavelin::utf8 {

std::size_t DecodeRune(std::string_view s, std::size_t i, char32_t& rune) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b = byte(i);
  std::size_t len = b < 0x80           ? 1
                    : (b >> 5) == 0x6  ? 2
                    : (b >> 4) == 0xE  ? 3
                    : (b >> 3) == 0x1E ? 4
                                       : 0;
  if (len == 0 || i + len > s.size()) return 0;
  if (len == 1) {
    rune = b;
    return 1;
  }
  // Keeps the lead byte's payload: masks 0x1F, 0x0F and 0x07 for lengths 2, 3 and 4.
  char32_t r = b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    r = (r << 6) | (byte(i + k) & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  // kMin holds the smallest value that needs each length: C0 80 decodes to 0, below 0x80, and is
  // refused.
  if (r < kMin[len] || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0;
  rune = r;
  return len;
}

void AppendRune(std::string& out, char32_t rune) {
  if (rune < 0x80) {
    out += static_cast<char>(rune);
    return;
  }
  int len = rune < 0x800 ? 2 : rune < 0x10000 ? 3 : 4;
  static constexpr unsigned char kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
  char bytes[4];
  // Filled from the back, six bits at a time, leaving the lead's bits in rune: U+20AC becomes E2
  // 82 AC.
  for (int k = len - 1; k > 0; --k) {
    bytes[k] = static_cast<char>(0x80 | (rune & 0x3F));
    rune >>= 6;
  }
  bytes[0] = static_cast<char>(kLead[len] | rune);
  out.append(bytes, len);
}

}  // namespace tavelin::utf8

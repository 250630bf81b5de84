/*
 * Turns heading text into a fragment id that differs from the reserved ids and from those the same
 * object has already returned. Make reduces the text to a slug, one code point at a time, and adds
 * a number when that slug is taken. Reserved and returned ids share one set, so a result depends
 * on the calls before it.
 */
#include "internal/components/markdown/heading_ids.h"

#include "internal/platform/utf8/utf8.h"

namespace tavelin::markdown {
namespace {

// An address's fragment stays short, whatever the heading.
constexpr std::size_t kMaxIdBytes = 64;

bool isSeparator(char32_t c) {
  return c == ' ' || (c >= '\t' && c <= '\r') || c == '-' || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || (c >= 0x2010 && c <= 0x2015) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool isKept(char32_t c) {
  if (c < 0x80) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  }
  // Latin-1's controls, punctuation and signs; general punctuation, signs, arrows and shapes;
  // CJK punctuation; variation selectors; specials; emoji; tags.
  if (c <= 0xBF) return c == 0xAA || c == 0xB5 || c == 0xBA;
  return c != 0xD7 && c != 0xF7 && !(c >= 0x2000 && c <= 0x2BFF) && !(c >= 0x3000 && c <= 0x303F) &&
         !(c >= 0xFE00 && c <= 0xFE0F) && c < 0xFFF0 && !(c >= 0x1F000 && c <= 0x1FAFF) &&
         !(c >= 0xE0000 && c <= 0xE007F);
}

// Lower case for ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic capitals.
char32_t lower(char32_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) ||
      (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) || (c >= 0x410 && c <= 0x42F)) {
    return c + 0x20;
  }
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  if (c == 0x178) return 0xFF;
  // Capital and small letters alternate in these ranges, so parity tells them apart: U+0139 is odd
  // and becomes U+013A.
  bool even_capital = (c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177);
  bool odd_capital = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
  if ((even_capital && c % 2 == 0) || (odd_capital && c % 2 == 1)) return c + 1;
  return c;
}

std::string slugOf(std::string_view text) {
  std::string slug;
  bool dash = false;
  std::string rune_bytes;
  for (std::size_t i = 0; i < text.size();) {
    char32_t rune;
    std::size_t n = utf8::DecodeRune(text, i, rune);
    i += n == 0 ? 1 : n;
    if (n == 0) continue;
    if (isSeparator(rune)) {
      // The dash is only noted here and written with the next kept character, so runs collapse and
      // neither end gets one: " A - B " gives "a-b".
      dash = !slug.empty();
      continue;
    }
    if (!isKept(rune)) continue;
    rune_bytes.clear();
    if (dash) rune_bytes += '-';
    utf8::AppendRune(rune_bytes, lower(rune));
    // Dash and character are measured together, so the cut neither splits a UTF-8 sequence nor
    // leaves a trailing dash. A suffix from Make comes on top of this limit.
    if (slug.size() + rune_bytes.size() > kMaxIdBytes) break;
    slug += rune_bytes;
    dash = false;
  }
  return slug.empty() ? "section" : slug;
}

}  // namespace

HeadingIds::HeadingIds(const std::vector<std::string>& reserved)
    : used_(reserved.begin(), reserved.end()) {}

std::string HeadingIds::Make(std::string_view text) {
  std::string base = slugOf(text);
  std::string id = base;
  if (used_.count(id) != 0) {
    // Counting on from the last suffix keeps many equal headings linear.
    int& suffix = next_suffix_[base];
    if (suffix < 2) suffix = 2;
    // A suffixed id may itself be taken: "A", "A 2", "A" give "a", "a-2", "a-3".
    do {
      id = base + '-' + std::to_string(suffix++);
    } while (used_.count(id) != 0);
  }
  used_.insert(id);
  return id;
}

}  // namespace tavelin::markdown

#include "internal/platform/html/escape.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavelin::html {
namespace {

// Whether one of the eight bytes at p is special: each of the five is tested in all eight at once.
bool hasSpecial8(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighs = 0x8080808080808080u;
  std::uint64_t found = 0;
  for (unsigned char c : std::string_view("&<>\"'")) {
    std::uint64_t x = word ^ (kOnes * c);
    found |= (x - kOnes) & ~x & kHighs;
  }
  return found != 0;
}

#if defined(__SSE2__)
// A bit for each of the sixteen bytes at p that is special.
int specials16(const char* p) {
  __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i found = _mm_setzero_si128();
  for (char c : std::string_view("&<>\"'")) {
    found = _mm_or_si128(found, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)));
  }
  return _mm_movemask_epi8(found);
}
#endif

}  // namespace

std::string_view EntityFor(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&#34;";
    case '\'':
      return "&#39;";
    default:
      return {};
  }
}

std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendEscaped(out, text);
  return out;
}

void AppendEscaped(std::string& out, std::string_view text) {
  EscapeInto(text, [&out](std::string_view piece) { out.append(piece); });
}

std::size_t FindSpecial(std::string_view text, std::size_t from) {
  static constexpr auto kSpecial = [] {
    std::array<bool, 256> special{};
    for (unsigned char c : std::string_view("&<>\"'")) special[c] = true;
    return special;
  }();
  std::size_t i = from;
#if defined(__SSE2__)
  // Sixteen bytes at a time where the processor has the instructions for it.
  while (i + 16 <= text.size()) {
    if (int found = specials16(text.data() + i))
      return i + static_cast<std::size_t>(__builtin_ctz(found));
    i += 16;
  }
#endif
  while (i + 8 <= text.size() && !hasSpecial8(text.data() + i)) i += 8;
  while (i < text.size() && !kSpecial[static_cast<unsigned char>(text[i])]) ++i;
  return i;
}

}  // namespace tavelin::html

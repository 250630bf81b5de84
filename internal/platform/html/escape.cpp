#include "internal/platform/html/escape.h"

#include <array>
#include <cstdint>
#include <cstring>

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
  while (i + 8 <= text.size() && !hasSpecial8(text.data() + i)) i += 8;
  while (i < text.size() && !kSpecial[static_cast<unsigned char>(text[i])]) ++i;
  return i;
}

}  // namespace tavelin::html

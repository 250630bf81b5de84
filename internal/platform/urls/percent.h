#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

// Percent-escapes of URL text: a byte written as "%" and two hexadecimal digits.
namespace tavelin::urls {

// The value of one hexadecimal digit (0-9, a-f, A-F); -1 for any other byte.
int HexValue(char c);

// Every %XX replaced by its byte; nothing when a "%" is not followed by two hexadecimal digits.
std::optional<std::string> PercentDecode(std::string_view text);

// As PercentDecode, with "+" decoded as a space: the keys and values of a form.
std::optional<std::string> FormDecode(std::string_view text);

// Which bytes stand for themselves, by byte value.
using ByteSet = std::array<bool, 256>;

// Letters, digits and the bytes of extra.
constexpr ByteSet AlphanumericAnd(std::string_view extra) {
  ByteSet keep{};
  for (int c = 0; c < 256; ++c) {
    keep[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              extra.find(static_cast<char>(c)) != std::string_view::npos;
  }
  return keep;
}

enum class HexCase { kUpper, kLower };

// text with every byte that keep does not hold written as "%" and two hexadecimal digits.
std::string PercentEncode(std::string_view text, const ByteSet& keep, HexCase hex_case);

}  // namespace tavelin::urls

#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavelin::utf8 {

// Decodes the UTF-8 sequence that begins at s[i] into rune and returns its length, or 0 when
// there is no valid sequence there: overlong forms, surrogates and values above U+10FFFF do not
// count.
std::size_t DecodeRune(std::string_view s, std::size_t i, char32_t& rune);

// Appends the UTF-8 form of rune, which must be a scalar value (at most U+10FFFF, no surrogate).
void AppendRune(std::string& out, char32_t rune);

}  // namespace tavelin::utf8

#pragma once

#include <cstddef>
#include <string_view>

namespace tavelin::utf8 {

// Decodes the UTF-8 sequence that begins at s[i] into rune and returns its length, or 0 when
// there is no valid sequence there: overlong forms, surrogates and values above U+10FFFF do not
// count.
std::size_t DecodeRune(std::string_view s, std::size_t i, char32_t& rune);

}  // namespace tavelin::utf8

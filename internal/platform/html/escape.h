#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tavelin::html {

// Escapes the five characters that carry meaning in HTML text and attribute values:
// & < > " and '.
std::string Escape(std::string_view text);

// Appends text to out, escaped as Escape does.
void AppendEscaped(std::string& out, std::string_view text);

// The entity of each of the five characters, by byte value; "" for every other byte.
inline constexpr std::array<std::string_view, 256> kEntities = [] {
  std::array<std::string_view, 256> entities{};
  entities['&'] = "&amp;";
  entities['<'] = "&lt;";
  entities['>'] = "&gt;";
  entities['"'] = "&#34;";
  entities['\''] = "&#39;";
  return entities;
}();

// Hands text to put escaped as Escape does, in pieces: the runs without a special character
// whole, then each entity.
template <typename Put>
void EscapeInto(std::string_view text, Put&& put) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view entity = kEntities[static_cast<unsigned char>(text[i])];
    if (entity.empty()) continue;
    put(text.substr(run, i - run));
    put(entity);
    run = i + 1;
  }
  put(text.substr(run));
}

}  // namespace tavelin::html

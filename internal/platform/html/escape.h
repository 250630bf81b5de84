#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavelin::html {

// Escapes the five characters that carry meaning in HTML text and attribute values:
// & < > " and '.
std::string Escape(std::string_view text);

// The entity that stands for c when c is one of those five, "" for every other byte.
std::string_view EntityFor(char c);

// Appends text to out, escaped as Escape does.
void AppendEscaped(std::string& out, std::string_view text);

// Where the first of the five characters stands in text at or after from; text.size() when none.
std::size_t FindSpecial(std::string_view text, std::size_t from);

// Hands text to put escaped as Escape does, in pieces: each run without one of the five whole,
// then the entity that follows it.
template <typename Put>
void EscapeInto(std::string_view text, Put&& put) {
  std::size_t run = 0;
  for (std::size_t i = FindSpecial(text, 0); i < text.size(); i = FindSpecial(text, i + 1)) {
    put(text.substr(run, i - run));
    put(EntityFor(text[i]));
    run = i + 1;
  }
  put(text.substr(run));
}

}  // namespace tavelin::html

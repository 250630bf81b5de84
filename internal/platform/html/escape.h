#pragma once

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

}  // namespace tavelin::html

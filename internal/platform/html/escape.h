#pragma once

#include <string>
#include <string_view>

namespace tavelin::html {

// Escapes the five characters that carry meaning in HTML text and attribute values:
// & < > " and '.
std::string Escape(std::string_view text);

// Appends text to out, escaped as Escape does.
void AppendEscaped(std::string& out, std::string_view text);

}  // namespace tavelin::html

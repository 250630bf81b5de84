#pragma once

#include <string>
#include <string_view>

namespace tavelin::html {

// What a link refused by CheckLink becomes: an address that goes nowhere.
inline constexpr std::string_view kRefusedLink = "about:invalid#refused-link";

// The address to write for url: kRefusedLink when it has a scheme other than http, https, mailto,
// tel, ftp or ftps in any case; otherwise url itself, or when it holds a backslash (which browsers
// read as "/" in http addresses) url with each one written as %5C in encoded. A scheme is what a
// browser reads as one: letters, digits, "+", "-" and "." after a first letter, ended by a colon
// ("#fn:1", "?t=10:30", "a/b:c" and "foo):" have none); leading controls and spaces and tabs and
// line breaks within count as nothing, as browsers drop them.
std::string_view CheckLink(std::string_view url, std::string& encoded);

}  // namespace tavelin::html

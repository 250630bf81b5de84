#pragma once

#include <string_view>

namespace tavelin::html {

// What a link refused by CheckLink becomes: an address that goes nowhere.
inline constexpr std::string_view kRefusedLink = "about:invalid#refused-link";

// url itself when it is relative (no ":", or a "/" before the first ":") or its scheme is http,
// https, mailto, tel, ftp or ftps in any case; kRefusedLink otherwise.
std::string_view CheckLink(std::string_view url);

}  // namespace tavelin::html

#pragma once

#include <string>
#include <string_view>

namespace tavelin::http {

// The shortest path equivalent to p: no doubled "/", no "." segment, no ".." that can be
// resolved; "" becomes ".". A trailing "/" is dropped (except for "/" itself).
std::string CleanPath(std::string_view p);

// p rooted and cleaned, keeping a trailing "/": the canonical form routes are matched on.
std::string CleanRequestPath(std::string_view p);

// Whether p already has the form CleanRequestPath gives it.
bool IsCleanRequestPath(std::string_view p);

// p with every byte that may not stand in a URL path percent-encoded.
std::string EscapePath(std::string_view p);

// s with every byte at or above 0x80 written as "%" and two lowercase hex digits.
std::string HexEscapeNonASCII(std::string_view s);

}  // namespace tavelin::http

#pragma once

#include <string>
#include <string_view>

// Lexical handling of "/"-separated paths.
namespace tavelin::urls {

// The shortest path equivalent to p: no doubled "/", no "." segment, no ".." that can be
// resolved (at the root it is dropped, at the start of a relative path kept); "" becomes ".". A
// trailing "/" is dropped (except for "/" itself).
std::string CleanPath(std::string_view p);

// Whether one of the "/"-separated segments of path is "..".
bool HasDotDotSegment(std::string_view path);

}  // namespace tavelin::urls

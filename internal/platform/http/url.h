#pragma once

#include <string>
#include <string_view>

#include "internal/platform/errors/errors.h"
#include "internal/platform/urls/paths.h"

namespace tavelin::http {

// The URL record of one request. Every copy of the request shares it, so a rewrite of the path
// further in is seen by the layers outside.
struct Url {
  std::string path;       // decoded
  std::string raw_query;  // as received, without "?"
  // The path arrived with a final "/" that a rewrite of path dropped; whoever tells folders from
  // files by that "/" reads it here.
  bool dropped_final_slash = false;
};

// Decodes a request target (origin form "/p?q" or absolute form "http://h/p?q") into a URL
// record; fails on a malformed percent escape or another form.
Result<Url> ParseTarget(std::string_view target);

// The shortest path equivalent to p, as the route tables and the file server compare paths.
using urls::CleanPath;

// p rooted and cleaned, keeping a trailing "/": the canonical form routes are matched on.
std::string CleanRequestPath(std::string_view p);

// Whether p already has the form CleanRequestPath gives it.
bool IsCleanRequestPath(std::string_view p);

// p with every byte that may not stand in a URL path percent-encoded.
std::string EscapePath(std::string_view p);

// s as a "Location" value may carry it: every control byte (below 0x20, and 0x7F) and every byte
// at or above 0x80 written as "%" and two lowercase hex digits.
std::string EscapeLocation(std::string_view s);

}  // namespace tavelin::http

#pragma once

#include <string_view>

namespace tavelin::http {

// A media type guessed from the first bytes of a body: a few binary signatures, otherwise text
// when no control byte appears, otherwise "application/octet-stream".
std::string_view SniffContentType(std::string_view data);

}  // namespace tavelin::http

#pragma once

#include <string_view>

namespace tavelin::http {

// The media type of a file name's extension (compared without regard to case), or "" for an
// extension in no table.
std::string_view ContentTypeByExtension(std::string_view name);

// A media type guessed from the first bytes of a body: a few binary signatures, otherwise text
// when no control byte appears, otherwise "application/octet-stream".
std::string_view SniffContentType(std::string_view data);

}  // namespace tavelin::http

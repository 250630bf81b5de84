#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "internal/platform/errors/errors.h"

namespace tavelin::images {

// The longest path an identifier may stand for. PathFromUID refuses streams that inflate to more,
// so that an identifier in a request cannot make the server inflate a compression bomb.
inline constexpr std::size_t kMaxPathSize = 4096;

// The image identifier of a share path: the path compressed as raw DEFLATE at level 9, written
// as base64url without padding. The same path always gives the same identifier.
Result<std::string> UIDFromPath(std::string_view path);

// The path an identifier stands for. Line breaks in the identifier are skipped; anything after
// the final DEFLATE block is ignored.
Result<std::string> PathFromUID(std::string_view uid);

}  // namespace tavelin::images

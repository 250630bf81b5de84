#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/urls/paths.h"
#include "internal/platform/urls/percent.h"

namespace tavelin::filesystem {

// One URL path segment: letters, digits and -_.~$&+:=@ stay, every other byte becomes %XX with
// upper-case hexadecimal digits.
std::string EscapePathSegment(std::string_view segment);

// The URL of path on the share: base_url without its trailing "/", "/", and path without one
// leading "/", every segment of the path part escaped. The scheme and authority stay as they are.
std::string RequestURL(std::string_view base_url, std::string_view path);

// base_url without user information ("user:password@"), ending in "/".
std::string CleanBaseURL(std::string_view base_url);

using urls::HasDotDotSegment;
using urls::PercentDecode;

}  // namespace tavelin::filesystem

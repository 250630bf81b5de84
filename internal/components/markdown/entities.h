#pragma once

#include <optional>
#include <string_view>

namespace tavelin::markdown {

// The characters (UTF-8) of the named character reference "&name;", or nothing when HTML has no
// such name.
std::optional<std::string_view> LookupEntity(std::string_view name);

}  // namespace tavelin::markdown

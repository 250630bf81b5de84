#pragma once

#include <string_view>

namespace tavelin::http {

// The reason phrase of a status code.
std::string_view StatusText(int status);

}  // namespace tavelin::http

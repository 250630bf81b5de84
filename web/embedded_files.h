#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavelin::web {

// Every file compiled into the program, by its path below web/ ("static/css/output.css").
std::vector<std::pair<std::string, std::string_view>> EmbeddedFiles();

}  // namespace tavelin::web

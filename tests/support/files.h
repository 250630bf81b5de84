#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace tavelin::support {

// The bytes of the file at path; "" when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace tavelin::support

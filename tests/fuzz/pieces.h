#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// For fuzz targets that compare a stream read at once with the same stream read in pieces.
namespace tavelin::fuzz {

// The first byte says how many of the next bytes give the piece sizes; the rest is the stream.
// Without sizes of its own the stream goes one byte at a time.
struct CutInput {
  CutInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    steps = input.substr(0, std::min<std::size_t>(data[0] % 16, input.size()));
    stream = input.substr(steps.size());
    if (steps.empty()) steps = std::string_view("\0", 1);
  }

  std::string_view steps;
  std::string_view stream;
};

// stream cut into pieces of 1 to 256 bytes, their sizes taken from steps in turn; one piece when
// steps is empty.
inline std::vector<std::string_view> Pieces(std::string_view stream, std::string_view steps) {
  std::vector<std::string_view> pieces;
  for (std::size_t i = 0, at = 0; at < stream.size(); ++i) {
    std::size_t step = steps.empty() ? stream.size() : 1 + std::uint8_t(steps[i % steps.size()]);
    pieces.push_back(stream.substr(at, step));
    at += pieces.back().size();
  }
  return pieces;
}

}  // namespace tavelin::fuzz

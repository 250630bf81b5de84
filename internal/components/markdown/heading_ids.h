#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tavelin::markdown {

// The ids of one page's headings, made from their text: lower case, words joined by "-",
// punctuation and symbols dropped, letters of any script kept; "section" when nothing is left.
// A taken id gets the first free suffix of -2, -3, ...
class HeadingIds {
 public:
  explicit HeadingIds(const std::vector<std::string>& reserved);

  std::string Make(std::string_view text);

 private:
  std::unordered_set<std::string> used_;
  std::unordered_map<std::string, int> next_suffix_;
};

}  // namespace tavelin::markdown

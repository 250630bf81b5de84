#include "internal/platform/html/escape.h"

#include <gtest/gtest.h>

#include <string>

namespace tavelin::html {
namespace {

// Each special character at every place of a text longer than two blocks of the sixteen bytes
// tested at once, beside bytes that differ from it only in the high bit.
TEST(Escape, FindsEachSpecialCharacterWhereverItStands) {
  const std::pair<char, std::string> specials[] = {
      {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&#34;"}, {'\'', "&#39;"}};
  for (const auto& [c, entity] : specials) {
    const std::string lookalike(1, static_cast<char>(c | 0x80));
    for (std::size_t at = 0; at < 39; ++at) {
      std::string text = lookalike + std::string(38, 'a') + lookalike;
      text[at] = c;
      std::string expected = text;
      expected.replace(at, 1, entity);
      EXPECT_EQ(Escape(text), expected) << c << " at " << at;
    }
  }
  EXPECT_EQ(Escape("<a href=\"x\">&'</a>"), "&lt;a href=&#34;x&#34;&gt;&amp;&#39;&lt;/a&gt;");
  EXPECT_EQ(Escape(""), "");
}

}  // namespace
}  // namespace tavelin::html

/*
 * Pins the string helpers down to single bytes. Split must keep empty pieces and put the unsplit
 * remainder in the last one when a limit is given, the two trims differ in which bytes they
 * remove, and case folding must leave everything outside A to Z alone.
 */
#include "internal/platform/strings/strings.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace tavelin::strings {
namespace {

// Copies each view that Split yields into an owned string, so whole results can be compared. The
// default limit is the largest size_t, which no test text can reach.
std::vector<std::string> Pieces(std::string_view text, char sep,
                                size_t limit = std::numeric_limits<size_t>::max()) {
  std::vector<std::string> pieces;
  for (std::string_view piece : Split(text, sep, limit)) pieces.emplace_back(piece);
  return pieces;
}

TEST(Strings, SplitKeepsEveryPieceEmptyOnesIncluded) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Pieces("", '/'), V{""});
  EXPECT_EQ(Pieces("/", '/'), (V{"", ""}));
  EXPECT_EQ(Pieces("a", '/'), V{"a"});
  EXPECT_EQ(Pieces("/a//b/", '/'), (V{"", "a", "", "b", ""}));
  EXPECT_EQ(Pieces("a,b", '/'), V{"a,b"});
}

// The limit counts pieces, not cuts: 2 allows one cut, so "a//" gives "a" and "/" with the second
// separator left in place.
TEST(Strings, SplitWithALimitLeavesTheRestInTheLastPiece) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Pieces("a/b/c/d", '/', 1), V{"a/b/c/d"});
  EXPECT_EQ(Pieces("a/b/c/d", '/', 2), (V{"a", "b/c/d"}));
  EXPECT_EQ(Pieces("a/b/c/d", '/', 4), (V{"a", "b", "c", "d"}));
  EXPECT_EQ(Pieces("a/b/c/d", '/', 9), (V{"a", "b", "c", "d"}));
  EXPECT_EQ(Pieces("a//", '/', 2), (V{"a", "/"}));
}

TEST(Strings, TrimsTakeOnlyTheirOwnBytes) {
  EXPECT_EQ(TrimSpace(" \t\n\v\f\ren \r\n"), "en");
  EXPECT_EQ(TrimSpace(" \t "), "");
  EXPECT_EQ(TrimSpace("a b"), "a b");
  EXPECT_EQ(TrimBlanks(" \t0-5\t "), "0-5");
  EXPECT_EQ(TrimBlanks("\n0-5\v"), "\n0-5\v");
  EXPECT_EQ(TrimBlanks(""), "");
}

TEST(Strings, EqualFoldFoldsOnlyASCIILetters) {
  EXPECT_TRUE(EqualFold("Content-Type", "content-TYPE"));
  EXPECT_TRUE(EqualFold("", ""));
  EXPECT_FALSE(EqualFold("Range", "Ranges"));
  // Each pair differs by 0x20, as upper and lower case letters do.
  EXPECT_FALSE(EqualFold("@[\\]^", "`{|}~"));
  EXPECT_FALSE(EqualFold("\xc3\x84", "\xc3\xa4"));
  EXPECT_EQ(ToLower('Z'), 'z');
  EXPECT_EQ(ToLower('['), '[');
}

}  // namespace
}  // namespace tavelin::strings

#include "internal/platform/memo/memo.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

namespace tavelin::memo {
namespace {

// Every byte of a text counts, wherever it falls in the 16-byte steps and the last piece, and so
// does the length.
TEST(HashText, EveryByteAndTheLengthChangeTheHash) {
  std::set<std::size_t> hashes;
  std::size_t texts = 0;
  for (std::size_t length = 0; length <= 48; ++length) {
    std::string text(length, 'x');
    hashes.insert(HashText(text));
    ++texts;
    for (std::size_t at = 0; at < length; ++at) {
      for (char changed : {'y', '\0', '\xff'}) {
        std::string other = text;
        other[at] = changed;
        hashes.insert(HashText(other));
        ++texts;
      }
    }
  }
  EXPECT_EQ(hashes.size(), texts);
}

TEST(Memo, KeepsWhatKeepAllowsAndStartsAgainAtItsBound) {
  Memo<int> memo(Bounds{.entries = 2, .key_bytes = 8, .total_key_bytes = 64});
  int computed = 0;
  auto length = [&](std::string_view key) { return ++computed, static_cast<int>(key.size()); };
  auto always = [](int) { return true; };
  EXPECT_EQ(memo.Get("abc", length, always), 3);
  EXPECT_EQ(memo.Get("abc", length, always), 3);
  EXPECT_EQ(computed, 1);
  EXPECT_EQ(memo.Get("abcdefghij", length, always), 10);  // longer than a key may be
  EXPECT_EQ(memo.Get("abcdefghij", length, always), 10);
  EXPECT_EQ(computed, 3);
  EXPECT_EQ(memo.Get("de", length, [](int) { return false; }), 2);
  EXPECT_EQ(memo.Get("de", length, always), 2);
  EXPECT_EQ(computed, 5);
  EXPECT_EQ(memo.Get("f", length, always), 1);  // a third entry: the memo starts empty again
  EXPECT_EQ(memo.Get("abc", length, always), 3);
  EXPECT_EQ(computed, 7);
}

// A named memo counts each lookup once, on whatever thread made it; a memo of its own counts none.
TEST(Memo, ANamedMemoCountsItsHitsAndMisses) {
  Lookups before = LookupsOf(Kept::kRecords);
  auto same = [](std::string_view key) { return std::string(key); };
  auto always = [](const std::string&) { return true; };
  std::thread other([&] {
    Memo<std::string> memo(Kept::kRecords);
    memo.Get("a", same, always);
    memo.Get("a", same, always);
    memo.Get(std::string(64 * 1024 + 1, 'x'), same, always);
  });
  other.join();
  Memo<std::string> unnamed(Bounds{.entries = 2, .key_bytes = 8, .total_key_bytes = 64});
  unnamed.Get("a", same, always);
  Lookups after = LookupsOf(Kept::kRecords);
  EXPECT_EQ(after.hits - before.hits, 1u);
  EXPECT_EQ(after.misses - before.misses, 2u);
}

}  // namespace
}  // namespace tavelin::memo

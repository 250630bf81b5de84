/*
 * Checks that header fields keep their order, match names without regard to case, and hold their
 * own bytes through copying and growth.
 */
#include "internal/platform/http/headers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavelin::http {
namespace {

std::vector<std::pair<std::string, std::string>> Fields(const Headers& h) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [name, value] : h) out.emplace_back(name, value);
  return out;
}

TEST(Headers, KeepOrderAndMatchNamesWithoutCase) {
  Headers h;
  h.Add("Vary", "a");
  h.Add("Content-Type", "text/plain");
  h.Add("vary", "b");
  EXPECT_EQ(h.Get("VARY"), "a");
  h.Set("Vary", "c");
  // Set replaces both earlier fields, "Vary" and "vary", with a single one.
  EXPECT_EQ(Fields(h), (decltype(Fields(h)){{"Content-Type", "text/plain"}, {"Vary", "c"}}));
  h.Del("content-type");
  EXPECT_FALSE(h.Has("Content-Type"));
  EXPECT_EQ(h.Get("Missing"), "");
}

TEST(Headers, CopiesOwnTheirBytesAndGrowPastTheInlineBuffer) {
  Headers h;
  const std::string big(5000, 'x');
  // 40 values of 5000 bytes come to 200000 bytes, which forces the storage to grow.
  for (int i = 0; i < 40; ++i) h.Add("X-" + std::to_string(i), big);
  Headers copy = h;
  h.Set("X-0", "changed");
  EXPECT_EQ(copy.Get("X-0"), big);
  EXPECT_EQ(copy.Get("X-39"), big);
  EXPECT_EQ(h.Get("X-0"), "changed");
}

TEST(Headers, ValueTakenFromTheSameHeadersSurvivesGrowth) {
  Headers h;
  h.Add("Location", std::string(300, 'l'));
  // The value passed in may lie in the very storage that Add enlarges, so it has to be copied
  // before the old storage is released.
  for (int i = 0; i < 20; ++i) h.Add("Copy", h.Get("Location"));
  for (const auto& [name, value] : h) EXPECT_EQ(value, std::string(300, 'l')) << name;
}

}  // namespace
}  // namespace tavelin::http

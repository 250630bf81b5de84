/*
 * Pins the text the logger writes and the level names it accepts. Durations and single values are
 * checked on their own first, through tables of input and expected text; whole lines from
 * FormatLine are then checked to carry attributes of mixed kinds under the same rules. The tests
 * share no state, so each can run alone.
 */
#include "internal/platform/log/log.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string_view>
#include <utility>

namespace tavelin::log {
namespace {

using std::chrono::nanoseconds;

TEST(LogFormat, DurationsReadLikeHumanTime) {
  // Units are split from the largest down and trailing zeros dropped: 61'500'000'000 ns is one
  // minute with 1.5 s left, so "1m1.5s". A negative duration is the positive text behind a minus
  // sign.
  const std::pair<int64_t, std::string_view> cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {1'500, "1.5\u00b5s"},
      {1'503'000, "1.503ms"},
      {1'000'000, "1ms"},
      {1'000'000'000, "1s"},
      {61'500'000'000, "1m1.5s"},
      {3'723'000'000'000, "1h2m3s"},
      {-1'503'000, "-1.503ms"},
  };
  for (const auto& [ns, text] : cases) EXPECT_EQ(FormatDuration(nanoseconds(ns)), text) << ns;
}

TEST(LogFormat, ValuesAreQuotedOnlyWhenTheyCouldBreakTheLine) {
  // An empty value is quoted so that it stays visible after its key. A backslash alone does not
  // call for quotes, but is doubled once something else does, as the space does in the "a b\\c"
  // case. That case splits its literals before "d" because a hex escape would otherwise take the
  // letter as another digit.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/about", "/about"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"k=v", "\"k=v\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"line\nINFO forged", "\"line\\nINFO forged\""},
      {"tab\there", "\"tab\\there\""},
      {"bell\x07", "\"bell\\a\""},
      {"esc\x1b", "\"esc\\x1b\""},
      {"back\\slash", "back\\slash"},
      {"gr\xc3\xbc\xc3\x9f", "gr\xc3\xbc\xc3\x9f"},
      {"bad\xff", "\"bad\\xff\""},
      {"nbsp\xc2\xa0", "\"nbsp\\u00a0\""},
      {"del\x7f", "\"del\\x7f\""},
      {"a b\\c\xff\xfe"
       "d",
       "\"a b\\\\c\\xff\\xfe"
       "d\""},
      {"private\xf3\xb0\x80\x80", "\"private\\U000f0000\""},
  };
  for (const auto& [raw, shown] : cases) EXPECT_EQ(QuoteIfNeeded(raw), shown) << raw;
}

// Values longer than the blocks tested at once: a byte that breaks the line is found wherever it
// stands.
TEST(LogFormat, ALongValueIsQuotedForABreakingByteAnywhere) {
  const std::string plain(40, 'a');
  EXPECT_EQ(QuoteIfNeeded(plain), plain);
  for (std::string_view breaking : {" ", "=", "\"", "\x7f", "\x01", "\xff", "\xc2\xa0"}) {
    // The replacement keeps the text at 40 bytes. The two-byte character therefore starts at 38 at
    // the latest, and on its way there crosses every boundary between blocks.
    for (std::size_t at = 0; at + breaking.size() <= plain.size(); ++at) {
      std::string text = plain;
      text.replace(at, breaking.size(), breaking);
      EXPECT_EQ(QuoteIfNeeded(text).front(), '"') << at << " " << breaking.size();
    }
  }
}

TEST(LogFormat, LineHasLocalTimeLevelMessageAndAttributesInOrder) {
  auto when = std::chrono::system_clock::now();
  std::string line = FormatLine(
      when, Level::kInfo, "request",
      {{"method", "GET"}, {"path", "/a b"}, {"duration", std::chrono::microseconds(1503)}});
  // The clock reading is checked by shape only, since it is the current time. 1503 microseconds
  // must read as 1.503ms, and the newline belongs to the line.
  std::regex shape(
      R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} INFO request method=GET path="/a b" duration=1\.503ms\n$)");
  EXPECT_TRUE(std::regex_match(line, shape)) << line;
}

TEST(LogFormat, ValueKinds) {
  auto when = std::chrono::system_clock::now();
  std::string line = FormatLine(when, Level::kError, "m",
                                {{"err", errors::Wrap("could not get path", errors::New("boom"))},
                                 {"n", 42},
                                 {"ok", true},
                                 {"list", Value::List{"a", "b"}},
                                 {"one", Value::List{"x"}}});
  // The two-element list is quoted for the space between its elements; the list of one has none
  // and stays bare.
  EXPECT_TRUE(line.ends_with(
      " ERROR m err=\"could not get path: boom\" n=42 ok=true list=\"[a b]\" one=[x]\n"))
      << line;
}

TEST(LogLevel, NamesInAnyCaseAndNothingElse) {
  // The whole name has to match: neither a longer word such as "warning" nor a leading space is
  // accepted.
  const std::pair<std::string_view, std::optional<Level>> cases[] = {
      {"debug", Level::kDebug}, {"info", Level::kInfo},    {"warn", Level::kWarn},
      {"error", Level::kError}, {"WARN", Level::kWarn},    {"Error", Level::kError},
      {"", std::nullopt},       {"warning", std::nullopt}, {" info", std::nullopt},
      {"4", std::nullopt},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(ParseLevel(name), want) << "'" << name << "'";
}

}  // namespace
}  // namespace tavelin::log

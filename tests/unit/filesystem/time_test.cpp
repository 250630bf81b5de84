/*
 * Checks the Time value and its RFC 3339 text form in both directions. A Time holds an instant,
 * given in UTC, together with an offset that shifts only the written date and clock. The
 * formatting and parsing tests run tables of accepted and refused values, and their expected times
 * rely on the normalisation and equality rules tested first.
 */
#include "internal/filesystem/time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>

namespace tavelin::filesystem {
namespace {

using namespace std::chrono_literals;
using std::chrono::sys_days;

constexpr auto kMay1 = sys_days{2024y / 5 / 1};

// The fraction always ends up between 0 and 999999999ns, with the rest carried into the seconds.
// It rounds down, so -1ns becomes the previous second plus 999999999ns.
TEST(TimeTest, NormalisesTheFractionIntoWholeSeconds) {
  EXPECT_EQ(Time(kMay1, 2500ms, 0s), Time(kMay1 + 2s, 500ms, 0s));
  EXPECT_EQ(Time(kMay1, -1ns, 0s), Time(kMay1 - 1s, 999999999ns, 0s));
  EXPECT_EQ(Time(std::chrono::sys_time<std::chrono::nanoseconds>(kMay1 + 1500ms), 1h),
            Time(kMay1 + 1s, 500ms, 1h));
}

// Two times for the same instant differ if their offsets do, so comparing them in other tests
// checks the offset as well.
TEST(TimeTest, EqualityKeepsTheOffset) { EXPECT_NE(Time(kMay1, 0ns, 0s), Time(kMay1, 0ns, 2h)); }

struct FormatCase {
  const char* what;
  Time time;
  std::string text;
};

// The offset is added before the date is split up: 23:00 UTC on 30 April with +2h is written as
// 01:00 on 1 May. The year limit applies to this local date, so an instant in the year 10000 can
// still be written at -01:00.
TEST(FormatRFC3339Test, WritesTheTimeInItsOwnOffset) {
  const FormatCase cases[] = {
      {"utc without fraction", Time(kMay1 + 10h + 20min + 30s, 0ns, 0s), "2024-05-01T10:20:30Z"},
      {"trailing zeros dropped", Time(kMay1, 123400000ns, 0s), "2024-05-01T00:00:00.1234Z"},
      {"all nine digits", Time(kMay1, 1ns, 0s), "2024-05-01T00:00:00.000000001Z"},
      {"positive offset moves the date", Time(kMay1 - 1h, 500ms, 2h),
       "2024-05-01T01:00:00.5+02:00"},
      {"negative offset with minutes", Time(kMay1, 0ns, -(5h + 30min)),
       "2024-04-30T18:30:00-05:30"},
      {"default is the epoch", Time(), "1970-01-01T00:00:00Z"},
      {"first instant of year 0", Time(sys_days{std::chrono::year{0} / 1 / 1}, 0ns, 0s),
       "0000-01-01T00:00:00Z"},
      {"last instant of year 9999",
       Time(sys_days{9999y / 12 / 31} + 23h + 59min + 59s, 999999999ns, 0s),
       "9999-12-31T23:59:59.999999999Z"},
      {"year 10000 in UTC is 9999 at -01:00",
       Time(sys_days{std::chrono::year{10000} / 1 / 1} + 30min, 0ns, -1h),
       "9999-12-31T23:30:00-01:00"},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.what);
    Result<std::string> text = FormatRFC3339(c.time);
    ASSERT_TRUE(text.ok()) << text.error().Message();
    EXPECT_EQ(text.value(), c.text);
  }
}

// A Time may hold all of these values; only writing them fails. The shift can push a valid UTC
// year out of range, as 23:30 on the last day of 9999 does at +01:00. For the largest number of
// seconds, adding the offset would overflow, so that has to be detected before the sum is used.
TEST(FormatRFC3339Test, FailsWhenTheTimeHasNoRFC3339Form) {
  const std::pair<const char*, Time> cases[] = {
      {"year -1", Time(sys_days{std::chrono::year{0} / 1 / 1} - 1s, 0ns, 0s)},
      {"year 10000", Time(sys_days{std::chrono::year{10000} / 1 / 1}, 0ns, 0s)},
      {"year 9999 in UTC is 10000 at +01:00",
       Time(sys_days{9999y / 12 / 31} + 23h + 30min, 0ns, 1h)},
      {"year 0 in UTC is -1 at -01:00",
       Time(sys_days{std::chrono::year{0} / 1 / 1} + 30min, 0ns, -1h)},
      {"local seconds overflow", Time(std::chrono::sys_seconds::max(), 0ns, 1h)},
      {"offset with seconds", Time(kMay1, 0ns, 30s)},
      {"offset of 24 hours", Time(kMay1, 0ns, 24h)},
      {"offset of -24 hours", Time(kMay1, 0ns, -24h)},
  };
  for (const auto& [what, time] : cases) {
    EXPECT_FALSE(FormatRFC3339(time).ok()) << what;
  }
}

struct ParseCase {
  const char* text;
  Time time;
};

// Digits beyond the ninth are cut off, not rounded: .1234567899 gives 123456789ns. In the last
// case 23:59:59 minus an offset of 23:59 is 00:00:59 UTC, written here as a 59s fraction that the
// constructor carries over.
TEST(ParseRFC3339Test, ReadsInstantAndOffset) {
  const ParseCase cases[] = {
      {"2024-05-01T10:20:30Z", Time(kMay1 + 10h + 20min + 30s, 0ns, 0s)},
      {"2024-05-01T12:20:30.5+02:00", Time(kMay1 + 10h + 20min + 30s, 500ms, 2h)},
      {"2024-04-30T18:30:00-05:30", Time(kMay1, 0ns, -(5h + 30min))},
      {"2024-05-01T00:00:00+00:00", Time(kMay1, 0ns, 0s)},
      {"2024-05-01T00:00:00-00:00", Time(kMay1, 0ns, 0s)},
      {"2024-05-01T00:00:00.000000001Z", Time(kMay1, 1ns, 0s)},
      {"2024-05-01T00:00:00.1234567899Z", Time(kMay1, 123456789ns, 0s)},
      {"2024-02-29T00:00:00Z", Time(sys_days{2024y / 2 / 29}, 0ns, 0s)},
      {"0000-01-01T00:00:00Z", Time(sys_days{std::chrono::year{0} / 1 / 1}, 0ns, 0s)},
      {"9999-12-31T23:59:59+23:59", Time(sys_days{9999y / 12 / 31}, 59s, 23h + 59min)},
  };
  for (const ParseCase& c : cases) {
    Result<Time> time = ParseRFC3339(c.text);
    ASSERT_TRUE(time.ok()) << c.text << ": " << time.error().Message();
    EXPECT_EQ(time.value(), c.time) << c.text;
  }
}

// The whole text must match, so surrounding blanks, lower-case letters, missing digits and a bare
// date all fail. Ranges are checked too, including the days of each month, and a 60th second is
// refused.
TEST(ParseRFC3339Test, RejectsAnythingElse) {
  const char* cases[] = {
      "",
      "2024-05-01",
      "2024-05-01T10:20:30",
      "2024-05-01 10:20:30Z",
      "2024-05-01t10:20:30Z",
      "2024-05-01T10:20:30z",
      "2024-05-01T10:20:30Z ",
      " 2024-05-01T10:20:30Z",
      "2024-05-01T1:20:30Z",
      "24-05-01T10:20:30Z",
      "+2024-05-01T10:20:30Z",
      "2024-13-01T10:20:30Z",
      "2024-00-01T10:20:30Z",
      "2024-05-00T10:20:30Z",
      "2024-04-31T10:20:30Z",
      "2023-02-29T10:20:30Z",
      "2024-05-01T24:00:00Z",
      "2024-05-01T10:60:00Z",
      "2024-05-01T10:20:60Z",
      "2024-05-01T10:20:30.Z",
      "2024-05-01T10:20:30,5Z",
      "2024-05-01T10:20:30.5",
      "2024-05-01T10:20:30+24:00",
      "2024-05-01T10:20:30+01:60",
      "2024-05-01T10:20:30+0100",
      "2024-05-01T10:20:30+01",
      "2024-05-01T10:20:30 01:00",
      "2024-05-01T10:20:30Z+01:00",
      "2O24-05-01T10:20:30Z",
  };
  for (const char* text : cases) {
    // The quotes make leading and trailing blanks, and the empty text, visible in a failure
    // message.
    EXPECT_FALSE(ParseRFC3339(text).ok()) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace tavelin::filesystem

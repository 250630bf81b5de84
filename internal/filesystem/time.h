#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/errors/errors.h"

namespace tavelin::filesystem {

// A point in time together with the zone offset it was reported in. Equality compares both, so
// 10:00Z and 12:00+02:00 are different values of the same instant: the stored form keeps the
// offset and a record must come back from it unchanged.
class Time {
 public:
  // The Unix epoch in UTC.
  Time() = default;
  // fraction may be any length of time; whole seconds of it move into seconds.
  Time(std::chrono::sys_seconds seconds, std::chrono::nanoseconds fraction,
       std::chrono::seconds offset);
  explicit Time(std::chrono::sys_time<std::chrono::nanoseconds> instant,
                std::chrono::seconds offset = std::chrono::seconds{0});

  // The whole seconds of the instant, counted in UTC.
  std::chrono::sys_seconds Seconds() const { return seconds_; }
  // The part of the instant below one second, from 0 to 999999999 ns.
  std::chrono::nanoseconds Fraction() const { return fraction_; }
  // The zone's distance from UTC, positive east of Greenwich.
  std::chrono::seconds Offset() const { return offset_; }

  friend bool operator==(const Time&, const Time&) = default;

 private:
  std::chrono::sys_seconds seconds_{};
  std::chrono::nanoseconds fraction_{};
  std::chrono::seconds offset_{};
};

// The RFC 3339 text of t in its own offset: the fraction only when it is not zero, without
// trailing zeros; "Z" for offset zero, otherwise +hh:mm or -hh:mm. Fails for a year outside 0 to
// 9999 and for an offset that is not whole minutes below 24 hours.
Result<std::string> FormatRFC3339(const Time& t);

// Reads YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm) strictly: upper-case T and Z, every
// field in range, the day valid for its month. Fraction digits after the ninth are dropped.
Result<Time> ParseRFC3339(std::string_view text);

// A point in time together with the name of the zone it was reported in.
struct ZonedTime {
  Time time;
  std::string zone;
};

// "Mon, 02 Jan 2006 15:04:05 GMT": the day and month names in any case, the zone three to five
// upper-case letters. Every zone name counts as UTC, as HTTP dates are.
std::optional<ZonedTime> ParseRFC1123(std::string_view text);

// The Unix epoch in the process's local zone: the time of an entry whose date does not parse.
ZonedTime LocalEpoch();

// "2006-01-02 15:04:05.5 +0100 CET": the fraction only when it is not zero.
std::string FormatEntryTime(const ZonedTime& t);

}  // namespace tavelin::filesystem

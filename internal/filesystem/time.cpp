/*
 * Converts points in time to and from text: RFC 3339 in both directions, HTTP dates as input only,
 * and a spaced form with a zone name as output only. An instant is kept as UTC seconds, a
 * non-negative fraction and an offset; the writers add the offset to get the local clock reading,
 * and the RFC 3339 reader subtracts it again. Both readers work at fixed character positions, so
 * they check the length before they index. Text that does not fit comes back as an error or an
 * empty optional, while the local epoch depends on the time zone of the process.
 */
#include "internal/filesystem/time.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>

#include "internal/platform/strings/strings.h"

namespace tavelin::filesystem {

namespace {

using std::chrono::days;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using std::chrono::sys_days;

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kFirstDay =
    sys_days{std::chrono::year{0} / 1 / 1}.time_since_epoch().count();
// The first day past the range, so a valid day is at least kFirstDay and strictly below this.
constexpr std::int64_t kEndDay =
    sys_days{std::chrono::year{10000} / 1 / 1}.time_since_epoch().count();

// Rounds down where plain division rounds towards zero. For -1 second and 86400 the quotient is 0
// with remainder -1, so the result is -1: the last second before the epoch belongs to the previous
// day.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Fills the buffer from the right, padding with zeros: 7 in width 2 gives "07". The value must not
// be negative, width must not exceed 20, and digits that do not fit the width are dropped from the
// front.
void appendDigits(std::string& out, std::int64_t value, int width) {
  char digits[20];
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(digits, width);
}

void appendFraction(std::string& out, std::int64_t nanos) {
  // Zero has to leave here, since the loop below would divide it by ten without end.
  if (nanos == 0) return;
  int width = 9;
  // Each stripped zero also narrows the width, which keeps the leading zeros: 50000000 becomes 5
  // in width 2, written ".05".
  while (nanos % 10 == 0) {
    nanos /= 10;
    --width;
  }
  out += '.';
  appendDigits(out, nanos, width);
}

Error appendZone(std::string& out, std::int64_t offset) {
  if (offset == 0) {
    out += 'Z';
    return {};
  }
  // RFC 3339 has no seconds in an offset and two digits for the hours, so 3601 or a full day is
  // refused.
  if (offset % 60 != 0 || offset <= -kSecondsPerDay || offset >= kSecondsPerDay) {
    return errors::New("zone offset not expressible in RFC 3339");
  }
  out += offset < 0 ? '-' : '+';
  // The sign is already written, so the split works on the magnitude: -5400 gives 90 minutes and
  // "-01:30".
  std::int64_t minutes = (offset < 0 ? -offset : offset) / 60;
  appendDigits(out, minutes / 60, 2);
  out += ':';
  appendDigits(out, minutes % 60, 2);
  return {};
}

// Reads exactly text.size() decimal digits as a number from min to max.
std::optional<int> parseField(std::string_view text, int min, int max) {
  // There is no overflow check; the callers pass at most four digits.
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < min || value > max) return std::nullopt;
  return value;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Consumes "." and at least one digit; the first nine digits give the nanoseconds.
std::int64_t parseFraction(std::string_view& rest) {
  // Without a complete fraction the text stays untouched, so a lone "." is left over for parseZone
  // to reject.
  if (rest.size() < 2 || rest[0] != '.' || !isDigit(rest[1])) return 0;
  std::size_t end = 1;
  std::int64_t nanos = 0;
  for (; end < rest.size() && isDigit(rest[end]); ++end) {
    if (end <= 9) nanos = nanos * 10 + (rest[end] - '0');
  }
  // Scales short fractions up to nanoseconds. For ".5" end is 2, so 5 is multiplied by ten eight
  // times to 500000000; with nine or more digits the loop does not run.
  for (std::size_t scale = end; scale <= 9; ++scale) nanos *= 10;
  rest.remove_prefix(end);
  return nanos;
}

std::optional<std::int64_t> parseZone(std::string_view zone) {
  if (zone == "Z") return 0;
  // The exact size also rejects anything that trails the zone.
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') {
    return std::nullopt;
  }
  std::optional<int> hours = parseField(zone.substr(1, 2), 0, 23);
  std::optional<int> minutes = parseField(zone.substr(4, 2), 0, 59);
  if (!hours || !minutes) return std::nullopt;
  // "+05:30" is 330 minutes, hence 19800 seconds.
  std::int64_t offset = (*hours * 60 + *minutes) * 60;
  return zone[0] == '-' ? -offset : offset;
}

Error notRFC3339() { return errors::New("not an RFC 3339 date-time"); }

constexpr std::array<std::string_view, 7> kDays = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};

// The index of name in names, compared without regard to case; -1 when it is none of them.
template <std::size_t N>
int indexOf(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (strings::EqualFold(name, names[i])) return static_cast<int>(i);
  }
  return -1;
}

// Exactly text.size() decimal digits.
std::optional<int> digits(std::string_view text) {
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool isZoneName(std::string_view zone) {
  if (zone.size() < 3 || zone.size() > 5) return false;
  for (char c : zone) {
    if (c < 'A' || c > 'Z') return false;
  }
  return true;
}

// Unlike appendZone this cannot fail: it writes no colon, gives zero as "+0000" and drops seconds
// below a whole minute.
void appendOffset(std::string& out, std::int64_t offset) {
  out += offset < 0 ? '-' : '+';
  std::int64_t minutes = (offset < 0 ? -offset : offset) / 60;
  fmt::format_to(std::back_inserter(out), "{:02}{:02}", minutes / 60, minutes % 60);
}

}  // namespace

// Flooring keeps the stored fraction within 0 to 999999999 ns even for negative input: -1 ns takes
// one second off and leaves 999999999.
Time::Time(std::chrono::sys_seconds whole, nanoseconds fraction, seconds offset)
    : seconds_(whole + std::chrono::floor<seconds>(fraction)),
      fraction_(fraction - std::chrono::floor<seconds>(fraction)),
      offset_(offset) {}

// Passes the whole instant as the fraction on top of the epoch, so the constructor above does the
// splitting.
Time::Time(std::chrono::sys_time<nanoseconds> instant, seconds offset)
    : Time(std::chrono::sys_seconds{}, instant.time_since_epoch(), offset) {}

Result<std::string> FormatRFC3339(const Time& t) {
  std::int64_t local;
  // The sum is checked because an extreme instant plus its offset could overflow, which is
  // undefined for signed integers.
  if (__builtin_add_overflow(t.Seconds().time_since_epoch().count(), t.Offset().count(), &local)) {
    return errors::New("year outside of range [0,9999]");
  }
  std::int64_t day = floorDiv(local, kSecondsPerDay);
  // The local year decides, not the UTC one: 9999-12-31T23:30Z seen at +01:00 already falls in
  // year 10000 and fails.
  if (day < kFirstDay || day >= kEndDay) return errors::New("year outside of range [0,9999]");
  std::int64_t time_of_day = local - day * kSecondsPerDay;
  std::chrono::year_month_day date{sys_days{days{day}}};

  std::string out;
  // The longest result is 19 characters of date and time, 10 of fraction and 6 of zone.
  out.reserve(35);
  appendDigits(out, static_cast<int>(date.year()), 4);
  out += '-';
  appendDigits(out, static_cast<unsigned>(date.month()), 2);
  out += '-';
  appendDigits(out, static_cast<unsigned>(date.day()), 2);
  out += 'T';
  appendDigits(out, time_of_day / 3600, 2);
  out += ':';
  appendDigits(out, time_of_day / 60 % 60, 2);
  out += ':';
  appendDigits(out, time_of_day % 60, 2);
  appendFraction(out, t.Fraction().count());
  if (Error err = appendZone(out, t.Offset().count())) return err;
  return out;
}

Result<Time> ParseRFC3339(std::string_view text) {
  constexpr std::string_view kLayout = "0000-00-00T00:00:00";
  if (text.size() < kLayout.size() || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
      text[13] != ':' || text[16] != ':') {
    return notRFC3339();
  }
  std::optional<int> year = parseField(text.substr(0, 4), 0, 9999);
  std::optional<int> month = parseField(text.substr(5, 2), 1, 12);
  if (!year || !month) return notRFC3339();
  // Year and month must be known to be valid first, as they set the upper bound for the day: 28
  // for February 2023.
  std::chrono::year_month_day_last last{std::chrono::year{*year} / std::chrono::month(*month) /
                                        std::chrono::last};
  std::optional<int> day = parseField(text.substr(8, 2), 1, static_cast<unsigned>(last.day()));
  std::optional<int> hour = parseField(text.substr(11, 2), 0, 23);
  std::optional<int> minute = parseField(text.substr(14, 2), 0, 59);
  std::optional<int> second = parseField(text.substr(17, 2), 0, 59);
  if (!day || !hour || !minute || !second) return notRFC3339();

  std::string_view rest = text.substr(kLayout.size());
  std::int64_t nanos = parseFraction(rest);
  std::optional<std::int64_t> offset = parseZone(rest);
  if (!offset) return notRFC3339();

  sys_days date{std::chrono::year{*year} / *month / *day};
  std::int64_t local =
      date.time_since_epoch().count() * kSecondsPerDay + *hour * 3600 + *minute * 60 + *second;
  // Local time minus offset is UTC: 12:00+02:00 is stored as 10:00 with offset 7200.
  return Time(std::chrono::sys_seconds{seconds{local - *offset}}, nanoseconds{nanos},
              seconds{*offset});
}

std::optional<ZonedTime> ParseRFC1123(std::string_view text) {
  constexpr std::string_view kLayout = "Mon, 02 Jan 2006 15:04:05 ";
  // Three more characters are the shortest zone name, so every fixed position below exists.
  if (text.size() < kLayout.size() + 3) return std::nullopt;
  for (std::size_t i : {3, 4, 7, 11, 16, 19, 22, 25}) {
    if (text[i] != kLayout[i]) return std::nullopt;
  }
  // An unknown month gives -1 + 1 = 0, which the check below rejects.
  int month = indexOf(kMonths, text.substr(8, 3)) + 1;
  std::optional<int> day = digits(text.substr(5, 2));
  std::optional<int> year = digits(text.substr(12, 4));
  std::optional<int> hour = digits(text.substr(17, 2));
  std::optional<int> minute = digits(text.substr(20, 2));
  std::optional<int> second = digits(text.substr(23, 2));
  std::string_view zone = text.substr(kLayout.size());
  // The weekday only has to be a known name; it is not compared with the date.
  if (indexOf(kDays, text.substr(0, 3)) < 0 || month == 0 || !day || !year || !hour || !minute ||
      !second || *hour > 23 || *minute > 59 || *second > 59 || !isZoneName(zone)) {
    return std::nullopt;
  }
  std::chrono::year_month_day date{std::chrono::year{*year}, std::chrono::month(month),
                                   std::chrono::day(*day)};
  // Catches what the digit checks let through, such as day 00 or 30 Feb.
  if (!date.ok()) return std::nullopt;
  auto instant =
      sys_days{date} + std::chrono::hours{*hour} + std::chrono::minutes{*minute} + seconds{*second};
  return ZonedTime{Time(instant, std::chrono::nanoseconds{0}, seconds{0}), std::string(zone)};
}

ZonedTime LocalEpoch() {
  // Only the offset and zone name are taken from the local conversion; the instant itself remains
  // second zero.
  std::time_t zero = 0;
  std::tm local{};
  localtime_r(&zero, &local);
  return ZonedTime{
      Time(std::chrono::sys_seconds{}, std::chrono::nanoseconds{0}, seconds{local.tm_gmtoff}),
      local.tm_zone != nullptr ? local.tm_zone : ""};
}

std::string FormatEntryTime(const ZonedTime& t) {
  std::int64_t offset = t.time.Offset().count();
  auto local = std::chrono::sys_seconds{t.time.Seconds() + seconds{offset}};
  // Flooring keeps the clock part non-negative before 1970: the epoch at -0500 reads 1969-12-31
  // 19:00:00.
  sys_days day = std::chrono::floor<std::chrono::days>(local);
  std::chrono::year_month_day date{day};
  std::chrono::hh_mm_ss clock{local - day};
  std::string out =
      fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  clock.hours().count(), clock.minutes().count(), clock.seconds().count());
  if (std::int64_t nanos = t.time.Fraction().count(); nanos != 0) {
    // Padding to nine digits comes before trimming, so 50000000 turns into "050000000" and then
    // "05".
    std::string fraction = fmt::format("{:09}", nanos);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += '.' + fraction;
  }
  out += ' ';
  appendOffset(out, offset);
  out += ' ';
  out += t.zone;
  return out;
}

}  // namespace tavelin::filesystem

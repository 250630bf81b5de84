#include "internal/filesystem/webdav_entry.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <ctime>
#include <memory>

#include "internal/filesystem/store_error.h"
#include "internal/filesystem/webdav_url.h"
#include "internal/platform/strings/strings.h"

namespace tavelin::filesystem {
namespace {

using std::chrono::seconds;
using std::chrono::sys_days;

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

// path.Base of a "/"-separated path: trailing "/" ignored, "/" for slashes only, "." for "".
std::string lastElement(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return "/";
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

WebdavEntry::Fields fieldsOf(const DavProperties& p) {
  WebdavEntry::Fields f;
  f.isDir = p.isCollection;
  f.size = f.isDir ? 0 : ParseContentLength(p.contentLength);
  std::optional<ZonedTime> modified = ParseRFC1123(p.lastModified);
  f.modTime = modified ? std::move(*modified) : LocalEpoch();
  f.contentType = p.contentType;
  f.etag = p.etag;
  return f;
}

FileInfoPtr listingEntry(const std::string& folder, const DavResponse& r) {
  WebdavEntry::Fields f = fieldsOf(*r.properties);
  std::optional<std::string> href = PercentDecode(r.href);
  f.name = href ? lastElement(*href) : r.properties->displayName;
  f.path = folder + f.name + (f.isDir ? "/" : "");
  return std::make_shared<const WebdavEntry>(std::move(f));
}

void appendOffset(std::string& out, std::int64_t offset) {
  out += offset < 0 ? '-' : '+';
  std::int64_t minutes = (offset < 0 ? -offset : offset) / 60;
  fmt::format_to(std::back_inserter(out), "{:02}{:02}", minutes / 60, minutes % 60);
}

}  // namespace

std::string WebdavEntry::String() const {
  if (fields_.isDir) return fmt::format("Dir : '{}' - '{}'", fields_.path, fields_.name);
  return fmt::format("File: '{}' SIZE: {} MODIFIED: {} ETAG: {} CTYPE: {}", fields_.path,
                     fields_.size, FormatEntryTime(fields_.modTime), fields_.etag,
                     fields_.contentType);
}

std::optional<ZonedTime> ParseRFC1123(std::string_view text) {
  constexpr std::string_view kLayout = "Mon, 02 Jan 2006 15:04:05 ";
  if (text.size() < kLayout.size() + 3) return std::nullopt;
  for (std::size_t i : {3, 4, 7, 11, 16, 19, 22, 25}) {
    if (text[i] != kLayout[i]) return std::nullopt;
  }
  int month = indexOf(kMonths, text.substr(8, 3)) + 1;
  std::optional<int> day = digits(text.substr(5, 2));
  std::optional<int> year = digits(text.substr(12, 4));
  std::optional<int> hour = digits(text.substr(17, 2));
  std::optional<int> minute = digits(text.substr(20, 2));
  std::optional<int> second = digits(text.substr(23, 2));
  std::string_view zone = text.substr(kLayout.size());
  if (indexOf(kDays, text.substr(0, 3)) < 0 || month == 0 || !day || !year || !hour || !minute ||
      !second || *hour > 23 || *minute > 59 || *second > 59 || !isZoneName(zone)) {
    return std::nullopt;
  }
  std::chrono::year_month_day date{std::chrono::year{*year}, std::chrono::month(month),
                                   std::chrono::day(*day)};
  if (!date.ok()) return std::nullopt;
  auto instant =
      sys_days{date} + std::chrono::hours{*hour} + std::chrono::minutes{*minute} + seconds{*second};
  return ZonedTime{Time(instant, std::chrono::nanoseconds{0}, seconds{0}), std::string(zone)};
}

ZonedTime LocalEpoch() {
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
  sys_days day = std::chrono::floor<std::chrono::days>(local);
  std::chrono::year_month_day date{day};
  std::chrono::hh_mm_ss clock{local - day};
  std::string out =
      fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  clock.hours().count(), clock.minutes().count(), clock.seconds().count());
  if (std::int64_t nanos = t.time.Fraction().count(); nanos != 0) {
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

std::int64_t ParseContentLength(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return 0;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    if (__builtin_mul_overflow(value, 10, &value) ||
        __builtin_add_overflow(value, c - '0', &value)) {
      return 0;
    }
  }
  return value;
}

Result<std::vector<FileInfoPtr>> ListingFromAnswer(const std::string& folder,
                                                   const std::vector<DavResponse>& responses) {
  std::vector<FileInfoPtr> entries;
  if (responses.empty()) return entries;
  const DavResponse& self = responses.front();
  if (!self.properties || !self.properties->isCollection) {
    return NewNotAFolderError(folder);
  }
  entries.reserve(responses.size() - 1);
  for (std::size_t i = 1; i < responses.size(); ++i) {
    if (responses[i].properties) entries.push_back(listingEntry(folder, responses[i]));
  }
  return entries;
}

std::optional<FileInfoPtr> LookupFromAnswer(const std::string& path,
                                            const std::vector<DavResponse>& responses) {
  for (const DavResponse& r : responses) {
    if (!r.properties) continue;
    WebdavEntry::Fields f = fieldsOf(*r.properties);
    f.name = r.properties->displayName;
    f.path = path + (f.isDir && !path.ends_with('/') ? "/" : "");
    return std::make_shared<const WebdavEntry>(std::move(f));
  }
  return std::nullopt;
}

}  // namespace tavelin::filesystem

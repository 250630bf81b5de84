#include "internal/platform/clock/clock.h"

#include <cstdio>
#include <ctime>

namespace tavelin::clock {
namespace {

// The text of one second, kept until the second changes.
struct SecondText {
  std::time_t second = -1;
  // The HTTP date, the longer text, takes 29 characters and a terminator in the C locale.
  char text[40] = {};
};

template <typename Format>
std::string_view Cached(SecondText& cache, std::time_t second, Format format) {
  // Unequal rather than later, so a time that steps back is formatted anew.
  if (second != cache.second) {
    std::tm parts{};
    format(second, parts, cache.text, sizeof cache.text);
    cache.second = second;
  }
  return cache.text;
}

}  // namespace

std::string_view HttpDate() {
  thread_local SecondText cache;
  return Cached(cache, std::time(nullptr), [](std::time_t s, std::tm& tm, char* out, size_t n) {
    gmtime_r(&s, &tm);
    std::strftime(out, n, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  });
}

std::string_view LogStamp(std::chrono::system_clock::time_point when) {
  // Separate from HttpDate's cache, so neither format overwrites the other.
  thread_local SecondText cache;
  std::time_t second = std::chrono::system_clock::to_time_t(when);
  return Cached(cache, second, [](std::time_t s, std::tm& tm, char* out, size_t n) {
    localtime_r(&s, &tm);
    std::strftime(out, n, "%Y/%m/%d %H:%M:%S ", &tm);
  });
}

std::string Rfc3339Millis(std::chrono::system_clock::time_point when) {
  thread_local SecondText cache;
  auto since = when.time_since_epoch();
  auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since - seconds).count();
  std::string_view second = Cached(cache, static_cast<std::time_t>(seconds.count()),
                                   [](std::time_t s, std::tm& tm, char* out, size_t n) {
                                     gmtime_r(&s, &tm);
                                     std::strftime(out, n, "%Y-%m-%dT%H:%M:%S", &tm);
                                   });
  char fraction[6];
  std::snprintf(fraction, sizeof fraction, ".%03dZ", static_cast<int>(millis));
  std::string text(second);
  text += fraction;
  return text;
}

}  // namespace tavelin::clock

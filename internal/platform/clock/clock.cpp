/*
 * Formats a second as text and keeps it per thread; the returned view points into that thread's
 * cache, so the same function's next call there for another second overwrites it.
 */
#include "internal/platform/clock/clock.h"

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

}  // namespace tavelin::clock

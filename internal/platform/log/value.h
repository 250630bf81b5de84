#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "internal/platform/errors/errors.h"

// The text of a log line's values: quoting, escapes, durations.
namespace tavelin::log {

// An attribute value: text, a number, a flag, a duration, an error or a list of texts.
class Value {
 public:
  using Duration = std::chrono::nanoseconds;
  using List = std::vector<std::string>;

  Value(const char* text) : v_(std::string_view(text)) {}         // NOLINT
  Value(std::string_view text) : v_(text) {}                      // NOLINT
  Value(const std::string& text) : v_(std::string_view(text)) {}  // NOLINT
  Value(bool flag) : v_(flag) {}                                  // NOLINT
  Value(double number) : v_(number) {}                            // NOLINT
  Value(const errors::Error& err) : v_(err.Message()) {}          // NOLINT
  Value(List list) : v_(std::move(list)) {}                       // NOLINT
  template <typename Rep, typename Period>
  Value(std::chrono::duration<Rep, Period> d)  // NOLINT
      : v_(std::chrono::duration_cast<Duration>(d)) {}
  template <std::signed_integral I>
  Value(I number) : v_(static_cast<std::int64_t>(number)) {}  // NOLINT
  template <std::unsigned_integral U>
  requires(!std::same_as<U, bool>) Value(U number)
      : v_(static_cast<std::uint64_t>(number)) {}  // NOLINT

  // Appends the value as the log line shows it, quoted where it must be.
  void AppendTo(std::string& out) const;

 private:
  std::variant<std::string_view, std::string, bool, double, std::int64_t, std::uint64_t, Duration,
               List>
      v_;
};

struct Attr {
  std::string_view key;
  Value value;
};

using Attrs = std::initializer_list<Attr>;

// A duration as the log line shows it: "1.5s", "250ms", "1h2m3.5s".
std::string FormatDuration(std::chrono::nanoseconds d);
// The value bare, or quoted with backslash escapes when it is empty or holds a space, "=", a
// double quote or a character that is not printable.
std::string QuoteIfNeeded(std::string_view text);

}  // namespace tavelin::log

#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "internal/platform/errors/errors.h"

// One structured logger for the whole process. A line is formatted on the caller's thread and
// handed whole to a background writer, so a caller never waits on the terminal.
namespace tavelin::log {

enum class Level { kDebug = -4, kInfo = 0, kWarn = 4, kError = 8 };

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

// debug, info, warn or error in any ASCII case; nothing for anything else.
std::optional<Level> ParseLevel(std::string_view name);

void SetLevel(Level level);
bool Enabled(Level level);

void Log(Level level, std::string_view message, Attrs attrs = {});
inline void Debug(std::string_view message, Attrs attrs = {}) {
  Log(Level::kDebug, message, attrs);
}
inline void Info(std::string_view message, Attrs attrs = {}) { Log(Level::kInfo, message, attrs); }
inline void Warn(std::string_view message, Attrs attrs = {}) { Log(Level::kWarn, message, attrs); }
inline void Error(std::string_view message, Attrs attrs = {}) {
  Log(Level::kError, message, attrs);
}

// Hands one whole line (a line feed is added) to the standard output writer.
void WriteStdout(std::string_view line);

// Blocks until every line handed over so far has been written.
void Flush();

// Makes SIGTERM and SIGINT flush the lines handed over before the process ends by the signal as
// it would have without this (same exit status). Call first in main, before any thread starts:
// threads started later inherit the signal mask that routes these signals to one waiting thread.
void FlushOnTerminationSignals();

// Runs quiesce(signal) on the signal's thread before that flush. It returns once nothing that
// needs a line (an answer, say) can happen any more, so that the flush writes every such line.
void BeforeTerminationFlush(std::function<void(int signal)> quiesce);

// The pieces of a line, for tests.
std::string FormatLine(std::chrono::system_clock::time_point when, Level level,
                       std::string_view message, Attrs attrs);
std::string FormatDuration(std::chrono::nanoseconds d);
// The value bare, or quoted with backslash escapes when it is empty or holds a space, "=", a
// double quote or a character that is not printable.
std::string QuoteIfNeeded(std::string_view text);

}  // namespace tavelin::log

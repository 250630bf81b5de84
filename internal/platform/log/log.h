#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/errors/errors.h"
#include "internal/platform/log/value.h"

// One structured logger for the whole process. A line is formatted on the caller's thread and
// handed whole to a background writer, so a caller never waits on the terminal.
namespace tavelin::log {

enum class Level { kDebug = -4, kInfo = 0, kWarn = 4, kError = 8 };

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
// it would have without this (same exit status); SIGHUP, SIGUSR1 and SIGUSR2 get an INFO line
// "signal ignored" and end nothing. Call first in main, before any thread starts: threads
// started later inherit the signal mask that routes these signals to one waiting thread.
void FlushOnTerminationSignals();

// Runs quiesce(signal) on the signal's thread before that flush. It returns once nothing that
// needs a line (an answer, say) can happen any more, so that the flush writes every such line.
void BeforeTerminationFlush(std::function<void(int signal)> quiesce);

// The pieces of a line, for tests.
std::string FormatLine(std::chrono::system_clock::time_point when, Level level,
                       std::string_view message, Attrs attrs);

}  // namespace tavelin::log

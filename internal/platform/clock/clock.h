#pragma once

#include <chrono>
#include <string>
#include <string_view>

// Clock texts that many lines a second need, formatted once a second per thread.
namespace tavelin::clock {

// "Mon, 02 Jan 2006 15:04:05 GMT" for the current second.
std::string_view HttpDate();

// "2006/01/02 15:04:05 " in local time for the second of when.
std::string_view LogStamp(std::chrono::system_clock::time_point when);

// "2006-01-02T15:04:05.123Z": RFC 3339 in UTC, to the millisecond of when.
std::string Rfc3339Millis(std::chrono::system_clock::time_point when);

}  // namespace tavelin::clock

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tavelin::http {

// Why a request was answered without reaching a handler.
enum class Refusal : std::uint8_t {
  kMalformed,         // 400: not an HTTP/1.x request
  kAmbiguousFraming,  // 400: a body two parties could frame in two ways
  kBadHost,           // 400: not exactly one Host (HTTP/1.1) or more than one (HTTP/1.0)
  kBadTarget,         // 400: a target that is no path
  kHeaderTooLarge,    // 431: header, chunk lines and trailer together over the limit
  kTooManyFields,     // 431: header and trailer fields together over the limit
  kFieldTooLarge,     // 431: one field over the limit
  kBodyTooLarge,      // 413
  kOverBudget,        // 503: the process's buffer budget has no room
  kCount,
};

int StatusOf(Refusal refusal);
// A short name, also the metric's label: "too_many_fields".
std::string_view ReasonOf(Refusal refusal);

// Counts a refusal and logs it at WARN, at most one line a second for each reason; the line says
// how many refusals of that reason went unlogged before it.
void Report(Refusal refusal);

// The refusals counted so far, indexed by reason.
using RefusalCounts = std::array<std::uint64_t, static_cast<std::size_t>(Refusal::kCount)>;
RefusalCounts CountRefusals();

}  // namespace tavelin::http

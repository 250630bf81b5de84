/*
 * Formats metrics as text for a scraper and deals out the per-thread slot numbers. The Append
 * functions only add to the caller's string, so a metric is written by calling the header first
 * and its samples after it. A histogram is broken down into ordinary samples, and sample values
 * and bucket bounds share one number formatter.
 */
#include "internal/platform/metrics/metrics.h"

#include <fmt/format.h>

#include <cmath>

namespace tavelin::metrics {
namespace {

void AppendValue(std::string& out, double value) {
  // Without this branch fmt would write infinity as "inf".
  if (std::isinf(value)) {
    out += value > 0 ? "+Inf" : "-Inf";
  } else if (value == std::floor(value) && std::fabs(value) < 1e15) {
    // Below 1e15 a whole double fits std::int64_t exactly, so 3.0 is written as 3 while 0.25 takes
    // the branch below.
    fmt::format_to(std::back_inserter(out), "{}", static_cast<std::int64_t>(value));
  } else {
    fmt::format_to(std::back_inserter(out), "{}", value);
  }
}

}  // namespace

std::size_t ThreadSlot() {
  static std::atomic<std::size_t> next{0};
  // Taken on a thread's first call and not given back when it ends. Counters reduces the number
  // modulo 32, so slot 32 shares with slot 0.
  thread_local std::size_t slot = next.fetch_add(1, std::memory_order_relaxed);
  return slot;
}

void AppendHeader(std::string& out, std::string_view name, std::string_view type,
                  std::string_view help) {
  fmt::format_to(std::back_inserter(out), "# HELP {} {}\n# TYPE {} {}\n", name, help, name, type);
}

void AppendSample(std::string& out, std::string_view name, std::string_view labels, double value) {
  out += name;
  if (!labels.empty()) {
    out += '{';
    out += labels;
    out += '}';
  }
  out += ' ';
  AppendValue(out, value);
  out += '\n';
}

void AppendHistogram(std::string& out, std::string_view name, std::span<const double> bounds,
                     std::span<const std::uint64_t> counts, double sum) {
  std::uint64_t cumulative = 0;
  std::string bucket = std::string(name) + "_bucket";
  for (std::size_t i = 0; i < counts.size(); ++i) {
    // Buckets are written as running totals: counts 2, 3, 1 with bounds 1 and 5 give 2, 5 and 6,
    // the last under +Inf and again as _count.
    cumulative += counts[i];
    std::string le = "le=\"";
    if (i < bounds.size()) {
      AppendValue(le, bounds[i]);
    } else {
      le += "+Inf";
    }
    le += '"';
    AppendSample(out, bucket, le, static_cast<double>(cumulative));
  }
  AppendSample(out, std::string(name) + "_sum", "", sum);
  AppendSample(out, std::string(name) + "_count", "", static_cast<double>(cumulative));
}

}  // namespace tavelin::metrics

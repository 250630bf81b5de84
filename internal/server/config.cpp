#include "internal/server/config.h"

#include <cmath>
#include <limits>

#include "internal/filesystem/cached_client.h"
#include "internal/platform/memory/budget.h"

namespace tavelin::server {
namespace {

void logInvalid(const settings::Setting& setting, std::string_view value) {
  log::Error("invalid setting", {{"name", setting.name}, {"value", value}});
}

std::optional<double> unitNanoseconds(std::string_view unit) {
  if (unit == "ns") return 1;
  if (unit == "us" || unit == "\xC2\xB5s") return 1e3;
  if (unit == "ms") return 1e6;
  if (unit == "s") return 1e9;
  if (unit == "m") return 60e9;
  if (unit == "h") return 3600e9;
  return std::nullopt;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::optional<log::Level> logLevel(const Lookup& lookup) {
  std::string text = lookup(settings::kLogLevel);
  if (text.empty()) return std::nullopt;
  std::optional<log::Level> level = log::ParseLevel(text);
  if (!level) logInvalid(settings::kLogLevel, text);
  return level;
}

std::int64_t port(const Lookup& lookup) {
  std::int64_t port = parsePort(lookup(settings::kPort));
  return port != 0 ? port : parsePort(settings::kPort.fallback);
}

// Anything that is not a positive size is invalid, and the fallback's size takes its place.
std::size_t byteSize(const Lookup& lookup, const settings::Setting& setting) {
  std::string text = lookup(setting);
  std::optional<std::size_t> bytes = memory::ParseByteSize(text);
  if (bytes && *bytes > 0) return *bytes;
  logInvalid(setting, text);
  return memory::ParseByteSize(setting.fallback).value();
}

filesystem::WebdavSettings share(const Lookup& lookup) {
  return {.base_url = lookup(settings::kWebdavURL),
          .user = lookup(settings::kWebdavUser),
          .password = lookup(settings::kTestPW)};
}

// Without a prefix of its own, the markdown mode's keys name the share, so that sites on other
// shares can use the same Valkey; the sample mode's stay as they were.
std::string keyPrefix(const Lookup& lookup, SiteMode mode,
                      const filesystem::WebdavSettings& share) {
  std::string prefix = lookup(settings::kValkeyKeyPrefix);
  if (prefix.empty() && mode == SiteMode::kMarkdown) {
    prefix = filesystem::ShareKeyPrefix(share.base_url, share.user);
  }
  return prefix;
}

std::optional<std::chrono::nanoseconds> shutdownGrace(const Lookup& lookup) {
  std::string text = lookup(settings::kShutdownGrace);
  if (text.empty()) return std::nullopt;
  std::optional<std::chrono::nanoseconds> grace = parseDuration(text);
  if (!grace) logInvalid(settings::kShutdownGrace, text);
  if (grace && grace->count() == 0) return std::nullopt;
  return grace;
}

// A duration that is not one is invalid, and the fallback's takes its place.
std::chrono::nanoseconds duration(const Lookup& lookup, const settings::Setting& setting) {
  std::string text = lookup(setting);
  if (std::optional<std::chrono::nanoseconds> parsed = parseDuration(text)) return *parsed;
  logInvalid(setting, text);
  return parseDuration(setting.fallback).value();
}

// Only the markdown site looks at its share; the sample site keeps the 300 s expiry alone.
std::optional<std::chrono::nanoseconds> sharePoll(const Lookup& lookup, SiteMode mode) {
  if (mode != SiteMode::kMarkdown) return std::nullopt;
  std::chrono::nanoseconds poll = duration(lookup, settings::kSharePoll);
  if (poll.count() == 0) return std::nullopt;
  return poll;
}

std::chrono::seconds staleLimit(const Lookup& lookup) {
  auto limit =
      std::chrono::duration_cast<std::chrono::seconds>(duration(lookup, settings::kStaleLimit));
  if (limit.count() > 0) return limit;
  logInvalid(settings::kStaleLimit, lookup(settings::kStaleLimit));
  return std::chrono::duration_cast<std::chrono::seconds>(
      parseDuration(settings::kStaleLimit.fallback).value());
}

std::optional<AdminAddr> admin(const Lookup& lookup) {
  std::string text = lookup(settings::kAdminAddr);
  if (text.empty()) return std::nullopt;
  std::optional<HostPort> addr = parseHostPort(text);
  if (!addr) {
    logInvalid(settings::kAdminAddr, text);
    return std::nullopt;
  }
  return AdminAddr{.text = std::move(text), .addr = std::move(*addr)};
}

}  // namespace

// In the order their lines have always come at start.
Config LoadConfig(const Lookup& lookup) {
  Config config;
  config.log_level = logLevel(lookup);
  config.buffer_budget = byteSize(lookup, settings::kBufferBudget);
  config.port = port(lookup);
  config.mode = parsePageContent(lookup(settings::kPageContent));
  config.share = share(lookup);
  config.cache = {.address = lookup(settings::kValkeyAddr),
                  .password = lookup(settings::kValkeyPassword)};
  config.key_prefix = keyPrefix(lookup, config.mode, config.share);
  config.content_limit = byteSize(lookup, settings::kContentLimit);
  config.share_poll = sharePoll(lookup, config.mode);
  if (config.share_poll) config.stale_limit = staleLimit(lookup);
  config.shutdown_grace = shutdownGrace(lookup);
  config.admin = admin(lookup);
  return config;
}

SiteMode parsePageContent(std::string_view text) {
  if (text == "markdown") return SiteMode::kMarkdown;
  if (!text.empty() && text != "sample") logInvalid(settings::kPageContent, text);
  return SiteMode::kSample;
}

std::int64_t parsePort(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  bool saturated = false;
  for (char c : text) {
    if (!isDigit(c)) return 0;
    int digit = c - '0';
    if (saturated || value > (kMax - digit) / 10) {
      saturated = true;
    } else {
      value = value * 10 + digit;
    }
  }
  if (saturated) return negative ? std::numeric_limits<std::int64_t>::min() : kMax;
  return negative ? -value : value;
}

std::optional<std::chrono::nanoseconds> parseDuration(std::string_view text) {
  if (text == "0") return std::chrono::nanoseconds(0);
  if (text.empty()) return std::nullopt;
  double total = 0;
  while (!text.empty()) {
    std::size_t digits = 0;
    while (digits < text.size() && (isDigit(text[digits]) || text[digits] == '.')) ++digits;
    std::string_view number = text.substr(0, digits);
    if (number.empty() || number == "." || number.find('.') != number.rfind('.')) {
      return std::nullopt;
    }
    std::size_t unit_end = digits;
    while (unit_end < text.size() && !isDigit(text[unit_end]) && text[unit_end] != '.') {
      ++unit_end;
    }
    std::optional<double> unit = unitNanoseconds(text.substr(digits, unit_end - digits));
    if (!unit) return std::nullopt;
    total += std::stod(std::string(number)) * *unit;
    text.remove_prefix(unit_end);
  }
  // About 292 years: the most a signed count of nanoseconds holds.
  if (total >= 9.2e18) return std::nullopt;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(total)));
}

std::optional<HostPort> parseHostPort(std::string_view text) {
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  std::string_view port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return std::nullopt;
  }
  if (host.empty() || port.empty() || port.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : port) {
    if (!isDigit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return HostPort{std::string(host), static_cast<std::uint16_t>(value)};
}

}  // namespace tavelin::server

#include "internal/server/config.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include "internal/filesystem/cached_client.h"
#include "internal/platform/memory/budget.h"
#include "internal/platform/strings/strings.h"

namespace tavelin::server {
namespace {

// A password file is a few bytes; anything much larger is a wrong path.
constexpr std::size_t kMostSecretBytes = 64 * 1024;

void logInvalid(const settings::Setting& setting, std::string_view value, std::string_view used) {
  log::Error("invalid setting", {{"name", setting.name}, {"value", value}, {"using", used}});
}

// A setting that has no stand-in: its line, and the start refused.
void refuse(Config& config, const settings::Setting& setting, std::string_view value,
            std::string_view err = {}) {
  if (err.empty()) {
    log::Error("invalid setting", {{"name", setting.name}, {"value", value}});
  } else {
    log::Error("invalid setting", {{"name", setting.name}, {"value", value}, {"err", err}});
  }
  // Loading goes on after this, so one start reports all the refused settings together.
  config.refused.push_back(setting.name);
}

// The factor from a unit to nanoseconds, matched exactly and in lower case. The second spelling of
// microseconds is the micro sign in UTF-8.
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

// Nothing comes back both for an unset level and for an unknown one; only the unknown one is
// logged.
std::optional<log::Level> logLevel(const Lookup& lookup) {
  std::string text = lookup(settings::kLogLevel);
  if (text.empty()) return std::nullopt;
  std::optional<log::Level> level = log::ParseLevel(text);
  if (!level) logInvalid(settings::kLogLevel, text, "default");
  return level;
}

std::int64_t port(const Lookup& lookup, Config& config) {
  std::string text = lookup(settings::kPort);
  std::int64_t port = parsePort(text);
  // parsePort gives 0 for text that is no number and a saturated value for one too large, so this
  // range check catches both.
  if (port >= 1 && port <= 65535) return port;
  refuse(config, settings::kPort, text);
  return 0;
}

std::string listenHost(const Lookup& lookup, Config& config) {
  std::string text = lookup(settings::kListenAddr);
  if (text.empty()) return text;
  // inet_pton takes no brackets, so "[::1]" is tried, and returned, as "::1".
  std::string host = text.size() >= 2 && text.front() == '[' && text.back() == ']'
                         ? text.substr(1, text.size() - 2)
                         : text;
  unsigned char bytes[16];
  // Only literal addresses pass; a host name such as "localhost" is refused, as nothing is
  // resolved here.
  if (inet_pton(AF_INET, host.c_str(), bytes) == 1 ||
      inet_pton(AF_INET6, host.c_str(), bytes) == 1) {
    return host;
  }
  refuse(config, settings::kListenAddr, text);
  return "";
}

// The file's bytes without one final line feed (or CR LF); nothing, and why in error, when it
// cannot be read.
std::optional<std::string> readSecret(const std::string& path, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = std::strerror(errno);
    if (!error.empty()) error[0] = strings::ToLower(error[0]);
    return std::nullopt;
  }
  // One byte more than allowed, so that a file of exactly 65536 bytes passes while a longer one
  // fills the buffer and is told apart.
  std::string text(kMostSecretBytes + 1, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(file.gcount()));
  // A file shorter than the buffer sets the eof and fail bits on every normal read; only the bad
  // bit means a real read error.
  if (file.bad()) error = "read failed";
  if (text.size() > kMostSecretBytes) error = "larger than 64 KiB";
  if (!error.empty()) return std::nullopt;
  // The line feed goes first, so that the CR of a CR LF is then last. Only one line end is taken:
  // a text ending in two line feeds keeps one.
  if (text.ends_with('\n')) text.pop_back();
  if (text.ends_with('\r')) text.pop_back();
  return text;
}

// A password: from its file, else from the systemd credential of that name, else as the plain
// variable gives it. A file named but unreadable refuses the start.
std::string secret(const Lookup& lookup, Config& config, const settings::Setting& plain,
                   const settings::Setting& file, std::string_view credential) {
  // The setting that led to the path, so that a refusal names the one the operator has to look at.
  const settings::Setting* named_by = &file;
  std::string path = lookup(file);
  if (path.empty()) {
    std::string folder = lookup(settings::kCredentialsDirectory);
    std::string candidate = folder + "/" + std::string(credential);
    // Only existence is tested. A credential that exists but cannot be read goes on to readSecret
    // and is refused, instead of quietly giving way to the plain variable.
    if (folder.empty() || access(candidate.c_str(), F_OK) != 0) return lookup(plain);
    named_by = &settings::kCredentialsDirectory;
    path = std::move(candidate);
  }
  std::string error;
  std::optional<std::string> text = readSecret(path, error);
  if (!text) {
    // The line carries the path and the reason, not the file's contents.
    refuse(config, *named_by, path, error);
    return "";
  }
  return std::move(*text);
}

std::string siteOrigin(const Lookup& lookup, Config& config) {
  std::string text = lookup(settings::kSiteOrigin);
  // An empty text is refused as well, since parseOrigin demands a scheme.
  std::optional<std::string> origin = parseOrigin(text);
  if (origin) return *origin;
  refuse(config, settings::kSiteOrigin, text);
  return "";
}

std::optional<accesslog::Options> accessLog(const Lookup& lookup) {
  std::string text = lookup(settings::kAccessLog);
  if (text.empty()) return std::nullopt;
  std::optional<accesslog::Format> format = accesslog::ParseFormat(text);
  if (!format) {
    // An unknown format turns the access log off rather than refusing the start.
    logInvalid(settings::kAccessLog, text, "none");
    return std::nullopt;
  }
  accesslog::Options options{.format = *format};
  // Looked up only once the log is on, so a bad proxy list goes unreported while there is no
  // access log.
  std::string proxies = lookup(settings::kTrustedProxies);
  if (proxies.empty()) return options;
  std::optional<std::vector<accesslog::Network>> trusted = accesslog::ParseNetworks(proxies);
  if (trusted) {
    options.trusted = std::move(*trusted);
  } else {
    logInvalid(settings::kTrustedProxies, proxies, "none");
  }
  return options;
}

// Anything that is not a positive size is invalid, and the fallback's size takes its place.
std::size_t byteSize(const Lookup& lookup, const settings::Setting& setting) {
  std::string text = lookup(setting);
  std::optional<std::size_t> bytes = memory::ParseByteSize(text);
  if (bytes && *bytes > 0) return *bytes;
  logInvalid(setting, text, setting.fallback);
  // value() throws when the fallback itself does not parse, so each setting passed here needs a
  // fallback that is a valid size.
  return memory::ParseByteSize(setting.fallback).value();
}

filesystem::WebdavSettings share(const Lookup& lookup, Config& config) {
  return {.base_url = lookup(settings::kWebdavURL),
          .user = lookup(settings::kWebdavUser),
          .password = secret(lookup, config, settings::kTestPW, settings::kTestPWFile, "test_pw")};
}

// Without a prefix of its own, the markdown mode's keys name the share, so that sites on other
// shares can use the same Valkey; the sample mode's stay as they were.
std::string keyPrefix(const Lookup& lookup, SiteMode mode,
                      const filesystem::WebdavSettings& share) {
  std::string prefix = lookup(settings::kValkeyKeyPrefix);
  // A prefix that was set wins in either mode. The derived one depends on the share's URL and
  // user, so changing either may change the keys.
  if (prefix.empty() && mode == SiteMode::kMarkdown) {
    prefix = filesystem::ShareKeyPrefix(share.base_url, share.user);
  }
  return prefix;
}

std::optional<std::chrono::nanoseconds> shutdownGrace(const Lookup& lookup) {
  std::string text = lookup(settings::kShutdownGrace);
  if (text.empty()) return std::nullopt;
  std::optional<std::chrono::nanoseconds> grace = parseDuration(text);
  if (!grace) logInvalid(settings::kShutdownGrace, text, "none");
  // Zero, written "0" or "0s", means no grace just as an unset value does, and is not logged.
  if (grace && grace->count() == 0) return std::nullopt;
  return grace;
}

// A duration that is not one is invalid, and the fallback's takes its place.
std::chrono::nanoseconds duration(const Lookup& lookup, const settings::Setting& setting) {
  std::string text = lookup(setting);
  // Zero counts as valid here; the callers decide what it means. sharePoll takes it as polling
  // turned off, staleLimit as invalid.
  if (std::optional<std::chrono::nanoseconds> parsed = parseDuration(text)) return *parsed;
  logInvalid(setting, text, setting.fallback);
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
  // The cast drops fractions of a second: "1500ms" becomes 1 s, and "500ms" becomes 0, which the
  // next check treats as invalid.
  auto limit =
      std::chrono::duration_cast<std::chrono::seconds>(duration(lookup, settings::kStaleLimit));
  if (limit.count() > 0) return limit;
  // duration returned only the parsed value, so the text is looked up again for the log line.
  logInvalid(settings::kStaleLimit, lookup(settings::kStaleLimit), settings::kStaleLimit.fallback);
  return std::chrono::duration_cast<std::chrono::seconds>(
      parseDuration(settings::kStaleLimit.fallback).value());
}

std::optional<AdminAddr> admin(const Lookup& lookup) {
  std::string text = lookup(settings::kAdminAddr);
  if (text.empty()) return std::nullopt;
  std::optional<HostPort> addr = parseHostPort(text);
  if (!addr) {
    logInvalid(settings::kAdminAddr, text, "none");
    return std::nullopt;
  }
  // parseHostPort copied the host into its result, so text can be moved away here.
  return AdminAddr{.text = std::move(text), .addr = std::move(*addr)};
}

// Letters, digits, "-" and "." as host names and IPv4 addresses have them.
bool isHostName(std::string_view host) {
  // An empty host fails here, before front() and back() would read a character that does not
  // exist.
  if (host.empty() || host.front() == '.' || host.front() == '-' || host.back() == '.') {
    return false;
  }
  for (char c : host) {
    char lower = strings::ToLower(c);
    if (!isDigit(c) && !(lower >= 'a' && lower <= 'z') && c != '-' && c != '.') return false;
  }
  return true;
}

bool isPort(std::string_view digits) {
  // Five digits keep value at 99999 or less, so the sum below cannot overflow. Leading zeros
  // count: "00080" passes, "000080" does not.
  if (digits.empty() || digits.size() > 5) return false;
  unsigned value = 0;
  for (char c : digits) {
    if (!isDigit(c)) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

}  // namespace

// In the order their lines have always come at start.
Config LoadConfig(const Lookup& lookup) {
  Config config;
  config.log_level = logLevel(lookup);
  config.buffer_budget = byteSize(lookup, settings::kBufferBudget);
  config.port = port(lookup, config);
  config.mode = parsePageContent(lookup(settings::kPageContent));
  // Must come before the key prefix, which may be derived from the share's URL and user.
  config.share = share(lookup, config);
  config.cache = {.address = lookup(settings::kValkeyAddr),
                  .password = secret(lookup, config, settings::kValkeyPassword,
                                     settings::kValkeyPasswordFile, "valkey_password")};
  config.key_prefix = keyPrefix(lookup, config.mode, config.share);
  config.content_limit = byteSize(lookup, settings::kContentLimit);
  config.share_poll = sharePoll(lookup, config.mode);
  // Without polling the stale limit is neither read nor checked, and the field keeps its default.
  if (config.share_poll) config.stale_limit = staleLimit(lookup);
  config.shutdown_grace = shutdownGrace(lookup);
  config.admin = admin(lookup);
  config.listen_host = listenHost(lookup, config);
  config.site_origin = siteOrigin(lookup, config);
  config.access_log = accessLog(lookup);
  return config;
}

// Matches are exact, so "Markdown" is logged and gives the sample mode; an empty text gives it
// without a line.
SiteMode parsePageContent(std::string_view text) {
  if (text == "markdown") return SiteMode::kMarkdown;
  if (!text.empty() && text != "sample") logInvalid(settings::kPageContent, text, "sample");
  return SiteMode::kSample;
}

// Reads a whole number with an optional sign: "+8080" gives 8080, "-5" gives -5, and "80x" or a
// lone sign gives 0. It does not check the port range; its caller does.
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
    // Tests before multiplying, since signed overflow is undefined. For the maximum,
    // 9223372036854775807, the last step compares 922337203685477580 with the same number and
    // passes; a final 8 instead of 7 saturates.
    if (saturated || value > (kMax - digit) / 10) {
      // The loop runs on after saturating, so that a later character that is no digit still makes
      // the result 0.
      saturated = true;
    } else {
      value = value * 10 + digit;
    }
  }
  if (saturated) return negative ? std::numeric_limits<std::int64_t>::min() : kMax;
  return negative ? -value : value;
}

// Adds up pairs of number and unit: "1h30m" is 3600e9 + 1800e9 = 5.4e12 ns. Only "0" may stand
// without a unit, and a sign fails because each pair has to begin with a digit or a dot.
std::optional<std::chrono::nanoseconds> parseDuration(std::string_view text) {
  if (text == "0") return std::chrono::nanoseconds(0);
  if (text.empty()) return std::nullopt;
  double total = 0;
  while (!text.empty()) {
    std::size_t digits = 0;
    while (digits < text.size() && (isDigit(text[digits]) || text[digits] == '.')) ++digits;
    std::string_view number = text.substr(0, digits);
    // Checked before std::stod, which throws on text without digits and would silently stop at a
    // second dot.
    if (number.empty() || number == "." || number.find('.') != number.rfind('.')) {
      return std::nullopt;
    }
    std::size_t unit_end = digits;
    // The unit reaches to the next digit or dot, so a space becomes part of it: "1 h" has the unit
    // " h" and is invalid.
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
  // Rounded once, after the sum, with halves away from zero: "0.5ns" gives 1. The bound above
  // keeps the sum within what llround can return.
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(total)));
}

std::optional<HostPort> parseHostPort(std::string_view text) {
  // The last colon separates the port, because an IPv6 host has colons of its own: "[::1]:9000"
  // gives "::1" and 9000.
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  std::string_view port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    // An IPv6 address without brackets is ambiguous: "::1:9000" could be all address or an address
    // and a port.
    return std::nullopt;
  }
  // An empty host is refused, so ":9000" does not stand for all interfaces.
  if (host.empty() || port.empty() || port.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : port) {
    if (!isDigit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return HostPort{std::string(host), static_cast<std::uint16_t>(value)};
}

std::optional<std::string> parseOrigin(std::string_view text) {
  std::string_view origin = text;
  if (origin.ends_with('/')) origin.remove_suffix(1);
  std::string_view authority = origin;
  if (authority.starts_with("https://")) {
    authority.remove_prefix(8);
  } else if (authority.starts_with("http://")) {
    authority.remove_prefix(7);
  } else {
    return std::nullopt;
  }
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    // After the bracket comes either nothing or a colon with a port; the assignment inside the
    // condition sets port and refuses "[::1]:" in one step.
    if (!after.empty() && (!after.starts_with(':') || (port = after.substr(1)).empty())) {
      return std::nullopt;
    }
    unsigned char bytes[16];
    if (inet_pton(AF_INET6, std::string(host).c_str(), bytes) != 1) return std::nullopt;
  } else {
    // The first colon is enough: in "a:1:2" the port becomes "1:2", which isPort refuses.
    if (std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      if ((port = authority.substr(colon + 1)).empty()) return std::nullopt;
    }
    if (!isHostName(host)) return std::nullopt;
  }
  // An empty port can only mean that none was given, since a colon with nothing after it has
  // already been refused.
  if (!port.empty() && !isPort(port)) return std::nullopt;
  return std::string(origin);
}

}  // namespace tavelin::server

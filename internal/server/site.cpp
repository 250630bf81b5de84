/*
 * Builds the site's server from the settings and carries it through its life, with an optional
 * admin port beside it. The calls go New, Listen, Start, Terminate. New decides by ADMIN_ADDR
 * whether telemetry exists and Listen whether admin_ does; the later steps just test those
 * pointers. An unusable setting is logged and its feature left off, so only the site's own port
 * can make Listen fail.
 */
#include "internal/server/site.h"

#include <cmath>
#include <csignal>
#include <utility>

#include "internal/admin/admin.h"
#include "internal/platform/log/log.h"
#include "internal/platform/settings/settings.h"
#include "internal/server/server.h"

namespace tavelin::server {
namespace {

using Clock = std::chrono::steady_clock;

void LogInvalid(const settings::Setting& setting, std::string_view value) {
  log::Error("invalid setting", {{"name", setting.name}, {"value", value}});
}

std::optional<double> UnitNanoseconds(std::string_view unit) {
  if (unit == "ns") return 1;
  if (unit == "us" || unit == "\xC2\xB5s") return 1e3;
  if (unit == "ms") return 1e6;
  if (unit == "s") return 1e9;
  if (unit == "m") return 60e9;
  if (unit == "h") return 3600e9;
  return std::nullopt;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The admin listener at addr, which reports what telemetry counts.
std::unique_ptr<http::Server> NewAdmin(const HostPort& addr, const Telemetry& telemetry) {
  http::ServerOptions options;
  options.host = addr.host;
  options.port = addr.port;
  options.loops = 1;
  // Both callbacks keep a reference to telemetry, so it has to outlive the admin server. Site
  // declares telemetry_ before admin_, and members are destroyed in reverse order.
  options.handler = admin::Routes({.not_ready = [&telemetry] { return telemetry.NotReady(); },
                                   .metrics = [&telemetry] { return telemetry.Metrics(); }});
  return std::make_unique<http::Server>(std::move(options));
}

// A zero such as "0s" is valid and means no grace, so it gives nothing without a log line; "10"
// gives nothing too, but is logged.
std::optional<std::chrono::nanoseconds> ReadGrace() {
  const settings::Setting& setting = settings::kShutdownGrace;
  std::string text = settings::Get(setting);
  if (text.empty()) return std::nullopt;
  std::optional<std::chrono::nanoseconds> grace = parseDuration(text);
  if (!grace) LogInvalid(setting, text);
  if (grace && grace->count() == 0) return std::nullopt;
  return grace;
}

}  // namespace

// Takes one number and its unit per turn and adds them up: "1m30s" is 1 * 60e9 + 30 * 1e9 = 90e9
// ns. "-5s" is refused as it doesn't begin with a number, "10" as its unit is empty.
std::optional<std::chrono::nanoseconds> parseDuration(std::string_view text) {
  if (text == "0") return std::chrono::nanoseconds(0);
  if (text.empty()) return std::nullopt;
  double total = 0;
  while (!text.empty()) {
    std::size_t digits = 0;
    while (digits < text.size() && (IsDigit(text[digits]) || text[digits] == '.')) ++digits;
    std::string_view number = text.substr(0, digits);
    if (number.empty() || number == "." || number.find('.') != number.rfind('.')) {
      return std::nullopt;
    }
    std::size_t unit_end = digits;
    while (unit_end < text.size() && !IsDigit(text[unit_end]) && text[unit_end] != '.') {
      ++unit_end;
    }
    std::optional<double> unit = UnitNanoseconds(text.substr(digits, unit_end - digits));
    if (!unit) return std::nullopt;
    total += std::stod(std::string(number)) * *unit;
    text.remove_prefix(unit_end);
  }
  // About 292 years: the most a signed count of nanoseconds holds.
  if (total >= 9.2e18) return std::nullopt;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(total)));
}

// Splits at the last colon, since an IPv6 host has colons of its own: "[::1]:9090" gives "::1" and
// 9090, while "::1:9090" is refused for want of brackets. The host isn't checked further, so
// "nowhere:9090" passes here and fails when the admin server listens.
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
  // At most five digits keep value at 99999 or below, so it can't overflow before the range check.
  if (host.empty() || port.empty() || port.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : port) {
    if (!IsDigit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return HostPort{std::string(host), static_cast<std::uint16_t>(value)};
}

std::unique_ptr<Site> Site::New() {
  auto site = std::make_unique<Site>();
  std::string admin_addr = settings::Get(settings::kAdminAddr);
  if (!admin_addr.empty()) {
    site->admin_addr_ = admin_addr;
    site->telemetry_ = std::make_unique<Telemetry>();
  }
  // Telemetry has to exist by now, as the server is built with a pointer to it; null without an
  // admin port.
  site->site_ = NewServer(site->telemetry_.get());
  if (site->telemetry_) site->telemetry_->WatchSite(site->site_.get());
  site->grace_ = ReadGrace();
  return site;
}

Error Site::Listen() {
  if (Error err = site_->Listen()) return err;
  if (admin_addr_) listenAdmin();
  return {};
}

// The admin port ADMIN_ADDR names, unless it is unusable (which is logged).
void Site::listenAdmin() {
  std::optional<HostPort> addr = parseHostPort(*admin_addr_);
  if (!addr) return LogInvalid(settings::kAdminAddr, *admin_addr_);
  if (addr->port == site_->Port()) {
    log::Error("admin listener not started", {{"addr", *admin_addr_}, {"err", "the site's port"}});
    return;
  }
  auto admin = NewAdmin(*addr, *telemetry_);
  if (Error err = admin->Listen()) {
    log::Error("admin listener not started", {{"addr", admin->Addr()}, {"err", err}});
    return;
  }
  log::Info("admin listening", {{"addr", admin->Addr()}});
  // Kept only once it listens, so Start and Terminate can take a set admin_ as a working one.
  admin_ = std::move(admin);
}

void Site::Start() {
  site_->Start();
  if (admin_) admin_->Start();
  if (telemetry_) telemetry_->MarkStarted();
}

void Site::Terminate(int signal) {
  if (signal == SIGTERM && grace_) {
    if (telemetry_) telemetry_->MarkDraining();
    // One deadline for both steps, so the time StopAccepting takes comes out of the grace instead
    // of adding to it.
    Clock::time_point deadline = Clock::now() + *grace_;
    // Said once it is true: a connection made after the line is refused.
    site_->StopAccepting(deadline);
    log::Info("draining", {{"grace", *grace_}});
    site_->Drain(deadline);
    log::Info("drained", {{"open", site_->OpenConnections()}});
  }
  // Reached at once for another signal or without a grace. The admin port stops last, so it can
  // report "shutting down" during the drain.
  site_->Stop();
  if (admin_) admin_->Stop();
}

}  // namespace tavelin::server

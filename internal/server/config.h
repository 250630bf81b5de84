#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/accesslog/access_log.h"
#include "internal/filesystem/webdav_client.h"
#include "internal/platform/log/log.h"
#include "internal/platform/settings/settings.h"
#include "internal/platform/valkey/client.h"

namespace tavelin::server {

// What the site is made of: the same sample page for every page folder, or the folders' own
// markdown texts with a head per page, not-found pages and a sitemap.
enum class SiteMode { kSample, kMarkdown };

// "host:port" ("[v6]:port" for IPv6) with an IP address and a port of 1-65535.
struct HostPort {
  std::string host;
  std::uint16_t port = 0;
};

// The admin listener's address as it was written, and as it was understood.
struct AdminAddr {
  std::string text;
  HostPort addr;
};

// Everything the process was configured with, each setting parsed and checked once at start.
// Nothing below the wiring reads a setting; it is handed what it needs from here.
struct Config {
  std::int64_t port = 0;
  // The one IP address to listen on; empty for every local address.
  std::string listen_host;
  SiteMode mode = SiteMode::kSample;
  filesystem::WebdavSettings share;
  valkey::Options cache;
  // Put before every cache key; empty when the keys stay as they are.
  std::string key_prefix;
  // The most bytes the process may hold in buffers.
  std::size_t buffer_budget = 0;
  std::size_t content_limit = 0;
  // How often the markdown site looks at its share for changes; nothing when it does not.
  std::optional<std::chrono::nanoseconds> share_poll;
  // How long kept values outlive the share's last confirmation of them.
  std::chrono::seconds stale_limit{0};
  // The admin listener; nothing when none was asked for or its address is unusable.
  std::optional<AdminAddr> admin;
  // The drain on SIGTERM; nothing when the process ends at once.
  std::optional<std::chrono::nanoseconds> shutdown_grace;
  // The level LOG_LEVEL names; nothing when it is unset, empty or unknown.
  std::optional<log::Level> log_level;
  // The site's public origin: a scheme, a host and maybe a port.
  std::string site_origin;
  // The access log's form and the proxies it trusts; nothing when none is written.
  std::optional<accesslog::Options> access_log;
  // The settings whose values keep the process from starting, by name.
  std::vector<std::string_view> refused;
};

// A setting's value, its fallback when it is unset or empty.
using Lookup = std::function<std::string(const settings::Setting&)>;

// Reads every setting through lookup. An invalid value is an ERROR line "invalid setting" with
// its name, its value and the value used in its place ("using"); where no value can stand in
// (a port, an address, an origin, a password file), the setting is refused instead.
Config LoadConfig(const Lookup& lookup = settings::Get);

// "PAGE_CONTENT": "markdown" for the share's own texts; "sample", empty or anything else (which
// is logged as an ERROR) for the sample page.
SiteMode parsePageContent(std::string_view text);

// "PORT" as a whole decimal integer with an optional sign; 0 for anything else. Values beyond a
// signed 64-bit integer saturate.
std::int64_t parsePort(std::string_view text);

// A duration as decimal numbers each followed by a unit (ns, us, µs, ms, s, m, h), such as
// "10s", "1.5s" or "1m30s"; nothing for anything else.
std::optional<std::chrono::nanoseconds> parseDuration(std::string_view text);

// "host:port" with a port of 1-65535; nothing for anything else.
std::optional<HostPort> parseHostPort(std::string_view text);

// "http://" or "https://", a host (a name, an IPv4 address or a bracketed IPv6 one) and an
// optional port, nothing after but maybe one "/", which is dropped; nothing for anything else.
std::optional<std::string> parseOrigin(std::string_view text);

}  // namespace tavelin::server

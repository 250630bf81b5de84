#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/errors/errors.h"
#include "internal/platform/http/server.h"
#include "internal/server/telemetry.h"

namespace tavelin::server {

// The site's server and what runs beside it: the admin port when ADMIN_ADDR names one, and the
// drain on SIGTERM that SHUTDOWN_GRACE asks for.
class Site {
 public:
  // Builds the whole system (NewServer) and reads the two settings; an invalid one is logged
  // and left off.
  static std::unique_ptr<Site> New();

  std::string Addr() const { return site_->Addr(); }
  // Opens the site's port, then the admin's, whose failure is logged and leaves it off.
  Error Listen();
  void Start();
  // For the termination signal's thread: on SIGTERM with a grace, readiness goes down, the
  // listeners close and the requests in flight get the grace to finish; then everything stops.
  void Terminate(int signal);

 private:
  void listenAdmin();

  std::unique_ptr<Telemetry> telemetry_;
  std::unique_ptr<http::Server> site_;
  std::optional<std::string> admin_addr_;
  std::unique_ptr<http::Server> admin_;
  std::optional<std::chrono::nanoseconds> grace_;
};

// A duration as decimal numbers each followed by a unit (ns, us, µs, ms, s, m, h), such as
// "10s", "1.5s" or "1m30s"; nothing for anything else.
std::optional<std::chrono::nanoseconds> parseDuration(std::string_view text);

// "host:port" ("[v6]:port" for IPv6) with an IP address and a port of 1-65535; nothing for
// anything else.
struct HostPort {
  std::string host;
  std::uint16_t port = 0;
};
std::optional<HostPort> parseHostPort(std::string_view text);

}  // namespace tavelin::server

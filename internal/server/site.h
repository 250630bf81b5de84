#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/errors/errors.h"
#include "internal/platform/http/server.h"
#include "internal/server/config.h"
#include "internal/server/telemetry.h"

namespace tavelin::mirror {
class Watcher;
}

namespace tavelin::server {

// The site's server and what runs beside it: the admin port when the config names one, and the
// drain on SIGTERM that its grace asks for.
class Site {
 public:
  // Builds the whole system (NewServer).
  static std::unique_ptr<Site> New(const Config& config);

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
  std::shared_ptr<mirror::Watcher> watcher_;
  std::optional<AdminAddr> admin_addr_;
  std::unique_ptr<http::Server> admin_;
  std::optional<std::chrono::nanoseconds> grace_;
};

}  // namespace tavelin::server

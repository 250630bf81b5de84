#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/admin/admin.h"
#include "internal/platform/errors/errors.h"
#include "internal/platform/http/server.h"
#include "internal/server/config.h"
#include "internal/server/server.h"
#include "internal/server/telemetry.h"

namespace tavelin::mirror {
class Watcher;
}

namespace tavelin::server {

// The site's server and what runs beside it: the admin port when the config names one, with the
// probes of the stores that its readiness reports, and the drain on SIGTERM that its grace asks
// for. Its ports listen and answer before the site is built (pages 503, readiness "starting"), so
// that a slow share at start leaves neither silent.
class Site {
 public:
  // The servers, not listening yet; nothing of the site is built.
  static std::unique_ptr<Site> New(const Config& config);

  // The address listened on, once Listen succeeded.
  std::string Addr() const { return site_->Addr(); }
  // Opens the site's port, then the admin's, whose failure is logged and leaves it off.
  Error Listen();
  // Serves on threads of the servers' own.
  void Start();
  // The start-up sequence (RegisterRoutes), which reaches the share and Valkey; from its end on
  // the site answers with its routes and is ready.
  void Build();
  // For the termination signal's thread: on SIGTERM with a grace, readiness goes down, the
  // listeners close and the requests in flight get the grace to finish; then everything stops.
  void Terminate(int signal);

 private:
  void listenAdmin();
  // The admin port's refresh: the share read again through the watcher, once there is one.
  boost::asio::awaitable<Error> refreshShare(std::optional<std::string> page);
  // The admin port's list of folders, once the site is built.
  boost::asio::awaitable<Result<std::vector<admin::PageFolder>>> listFolders();

  Config config_;
  std::unique_ptr<Telemetry> telemetry_;
  StartingGate gate_;
  std::unique_ptr<http::Server> site_;
  std::mutex watcher_mutex_;
  std::shared_ptr<mirror::Watcher> watcher_;
  // Ends before the stores of site_ it probes.
  std::unique_ptr<probe::Prober> prober_;
  std::function<boost::asio::awaitable<Result<std::vector<admin::PageFolder>>>()> pages_;
  std::optional<AdminAddr> admin_addr_;
  std::unique_ptr<http::Server> admin_;
  std::optional<std::chrono::nanoseconds> grace_;
};

}  // namespace tavelin::server

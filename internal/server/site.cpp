#include "internal/server/site.h"

#include <csignal>
#include <mutex>
#include <utility>

#include "internal/admin/admin.h"
#include "internal/mirror/watcher.h"
#include "internal/platform/log/log.h"
#include "internal/server/server.h"

namespace tavelin::server {
namespace {

using Clock = std::chrono::steady_clock;

// The admin listener at addr, which reports what telemetry counts.
// A refresh of the share through watcher, as the admin port asks for one.
auto refreshThrough(std::shared_ptr<mirror::Watcher> watcher) {
  return [watcher = std::move(watcher)](
             std::optional<std::string> page) -> boost::asio::awaitable<Error> {
    Error err = co_await watcher->RefreshNow(std::move(page));
    co_return err == mirror::ErrNoSuchPage ? admin::ErrNoSuchPage : err;
  };
}

// The admin listener at addr, which reports what telemetry counts and refreshes through watcher
// when there is one.
std::unique_ptr<http::Server> NewAdmin(const HostPort& addr, const Telemetry& telemetry,
                                       std::shared_ptr<mirror::Watcher> watcher) {
  http::ServerOptions options;
  options.host = addr.host;
  options.port = addr.port;
  options.loops = 1;
  admin::Probes probes{.not_ready = [&telemetry] { return telemetry.NotReady(); },
                       .metrics = [&telemetry] { return telemetry.Metrics(); }};
  if (watcher) probes.refresh = refreshThrough(std::move(watcher));
  options.handler = admin::Routes(std::move(probes));
  return std::make_unique<http::Server>(std::move(options));
}

}  // namespace

std::unique_ptr<Site> Site::New(const Config& config) {
  auto site = std::make_unique<Site>();
  site->config_ = config;
  if (config.admin) {
    site->admin_addr_ = config.admin;
    site->telemetry_ = std::make_unique<Telemetry>();
  }
  site->site_ = NewServer(config, site->gate_.Handler());
  if (site->telemetry_) site->telemetry_->WatchSite(site->site_.get());
  site->grace_ = config.shutdown_grace;
  return site;
}

Error Site::Listen() {
  if (Error err = site_->Listen()) return err;
  if (admin_addr_) listenAdmin();
  return {};
}

// The admin port the config names, unless it is the site's or cannot be bound (which is logged).
void Site::listenAdmin() {
  if (admin_addr_->addr.port == site_->Port()) {
    log::Error("admin listener not started",
               {{"addr", admin_addr_->text}, {"err", "the site's port"}});
    return;
  }
  auto admin = NewAdmin(admin_addr_->addr, *telemetry_, watcher_);
  if (Error err = admin->Listen()) {
    log::Error("admin listener not started", {{"addr", admin->Addr()}, {"err", err}});
    return;
  }
  log::Info("admin listening", {{"addr", admin->Addr()}});
  admin_ = std::move(admin);
}

void Site::Start() {
  site_->Start();
  if (admin_) admin_->Start();
}

void Site::Build() {
  Server server(config_, telemetry_.get());
  gate_.Open(server.RegisterRoutes());
  {
    // A termination signal may come while the site is still being built.
    std::lock_guard lock(watcher_mutex_);
    watcher_ = server.Watcher();
    if (watcher_) watcher_->Start();
  }
  if (telemetry_) telemetry_->MarkStarted();
}

void Site::Terminate(int signal) {
  if (signal == SIGTERM && grace_) {
    if (telemetry_) telemetry_->MarkDraining();
    Clock::time_point deadline = Clock::now() + *grace_;
    // Said once it is true: a connection made after the line is refused.
    site_->StopAccepting(deadline);
    log::Info("draining", {{"grace", *grace_}});
    site_->Drain(deadline);
    log::Info("drained", {{"open", site_->OpenConnections()}});
  }
  {
    std::lock_guard lock(watcher_mutex_);
    if (watcher_) watcher_->Stop();
  }
  site_->Stop();
  if (admin_) admin_->Stop();
}

}  // namespace tavelin::server

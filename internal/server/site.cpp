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

// The share is not looked at (yet): there is no cache to keep true to it, or start-up is not done.
const Error kErrNotWatched = errors::New("not watched");
// The site is still being built.
const Error kErrStarting = errors::New("starting");

// The admin listener at addr, which reports what telemetry counts and refreshes through refresh
// when there is one.
std::unique_ptr<http::Server> NewAdmin(
    const HostPort& addr, const Telemetry& telemetry,
    std::function<boost::asio::awaitable<Error>(std::optional<std::string>)> refresh,
    std::function<boost::asio::awaitable<Result<std::vector<admin::PageFolder>>>()> pages) {
  http::ServerOptions options;
  options.host = addr.host;
  options.port = addr.port;
  options.loops = 1;
  options.handler = admin::Routes({.readiness = [&telemetry] { return telemetry.Readiness(); },
                                   .metrics = [&telemetry] { return telemetry.Metrics(); },
                                   .refresh = std::move(refresh),
                                   .pages = std::move(pages)});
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
  std::function<boost::asio::awaitable<Error>(std::optional<std::string>)> refresh;
  if (config_.share_poll) {
    refresh = [this](std::optional<std::string> page) { return refreshShare(std::move(page)); };
  }
  std::function<boost::asio::awaitable<Result<std::vector<admin::PageFolder>>>()> pages;
  if (config_.mode == SiteMode::kMarkdown) pages = [this] { return listFolders(); };
  auto admin = NewAdmin(admin_addr_->addr, *telemetry_, std::move(refresh), std::move(pages));
  if (Error err = admin->Listen()) {
    log::Error("admin listener not started", {{"addr", admin->Addr()}, {"err", err}});
    return;
  }
  log::Info("admin listening", {{"addr", admin->Addr()}});
  admin_ = std::move(admin);
}

boost::asio::awaitable<Error> Site::refreshShare(std::optional<std::string> page) {
  std::shared_ptr<mirror::Watcher> watcher;
  {
    std::lock_guard lock(watcher_mutex_);
    watcher = watcher_;
  }
  if (!watcher) co_return kErrNotWatched;
  Error err = co_await watcher->RefreshNow(std::move(page));
  co_return err == mirror::ErrNoSuchPage ? admin::ErrNoSuchPage : err;
}

boost::asio::awaitable<Result<std::vector<admin::PageFolder>>> Site::listFolders() {
  std::function<boost::asio::awaitable<Result<std::vector<admin::PageFolder>>>()> pages;
  {
    std::lock_guard lock(watcher_mutex_);
    pages = pages_;
  }
  if (!pages) co_return kErrStarting;
  co_return co_await pages();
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
    pages_ = server.Pages();
    if (watcher_) watcher_->Start();
  }
  if (telemetry_) {
    prober_ = telemetry_->StartProbing();
    telemetry_->MarkStarted();
  }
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

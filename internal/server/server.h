#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "internal/admin/admin.h"
#include "internal/platform/http/handler.h"
#include "internal/platform/http/mux.h"
#include "internal/platform/http/server.h"
#include "internal/server/config.h"

namespace tavelin::mirror {
class Watcher;
}

namespace tavelin::server {

class Telemetry;
enum class RouteKind : std::uint8_t;

// The site's HTTP server as config sets it up, answering through handler; not listening yet.
// With an access log, every answer it sends, refusals too, gets a line on standard output.
std::unique_ptr<http::Server> NewServer(const Config& config, http::Handler handler);

// What the site's port answers while the start-up sequence still runs, which may wait long on
// the share: 503 with "Retry-After: 1", until Open hands it the routes.
class StartingGate {
 public:
  // Lives as long as any copy of it.
  http::Handler Handler() const;
  // Once, from any thread; every request from then on goes to next.
  void Open(http::Handler next);

 private:
  struct State {
    std::atomic<bool> open{false};
    http::Handler next;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The start-up sequence; exists only while the routes are built. With telemetry, every answer is
// counted there and the stores are watched by it.
class Server {
 public:
  explicit Server(const Config& config, Telemetry* telemetry = nullptr)
      : config_(config), telemetry_(telemetry) {}

  // Builds both route tables and the services behind them, listing the share once; gives the
  // root handler.
  http::Handler RegisterRoutes();
  // The stores' watcher, once RegisterRoutes made one.
  std::shared_ptr<mirror::Watcher> Watcher() const { return watcher_; }
  // The admin port's list of the share's folders, once RegisterRoutes built a site that has them.
  const std::function<boost::asio::awaitable<Result<std::vector<admin::PageFolder>>>()>& Pages()
      const {
    return pages_;
  }
  // Writes one INFO "request" line per request, after its handler returned.
  http::Handler loggingMiddleware(http::Handler next);

 private:
  // Whether answers carry their route's kind: for telemetry to count, or the access log to name.
  bool namesRoutes() const;
  // next, its answers marked as a route of kind's when something reads it.
  http::Handler counted(RouteKind kind, http::Handler next) const;
  void registerStatic(http::ServeMux& outer);
  http::Handler registerOther(http::ServeMux& outer);

  Config config_;
  Telemetry* telemetry_;
  std::shared_ptr<mirror::Watcher> watcher_;
  std::function<boost::asio::awaitable<Result<std::vector<admin::PageFolder>>>()> pages_;
};

// Sets "Cache-Control" (public, max-age in whole seconds) and "Vary" before next runs.
http::Middleware cacheMiddleware(std::chrono::duration<double> max_age);

}  // namespace tavelin::server

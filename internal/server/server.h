#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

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

// The whole system: the server, not listening yet, and what runs beside it once it serves.
struct Built {
  std::unique_ptr<http::Server> server;
  // Null when the cache is not kept true to the share by looking at it.
  std::shared_ptr<mirror::Watcher> watcher;
};

// Builds the whole system from config: every service, route and middleware exists when it
// returns. With telemetry, every answer is counted there and the stores are watched by it.
Built NewServer(const Config& config, Telemetry* telemetry = nullptr);

// The start-up sequence; exists only while NewServer runs.
class Server {
 public:
  explicit Server(const Config& config, Telemetry* telemetry = nullptr)
      : config_(config), telemetry_(telemetry) {}

  // Builds both route tables and the services behind them; gives the root handler.
  http::Handler RegisterRoutes();
  // The stores' watcher, once RegisterRoutes made one.
  std::shared_ptr<mirror::Watcher> Watcher() const { return watcher_; }
  // Writes one INFO "request" line per request, after its handler returned.
  http::Handler loggingMiddleware(http::Handler next);

 private:
  // next, its answers counted as a route of kind's when there is telemetry to count them.
  http::Handler counted(RouteKind kind, http::Handler next) const;
  void registerStatic(http::ServeMux& outer);
  http::Handler registerOther(http::ServeMux& outer);

  Config config_;
  Telemetry* telemetry_;
  std::shared_ptr<mirror::Watcher> watcher_;
};

// Sets "Cache-Control" (public, max-age in whole seconds) and "Vary" before next runs.
http::Middleware cacheMiddleware(std::chrono::duration<double> max_age);

}  // namespace tavelin::server

#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "internal/platform/http/handler.h"
#include "internal/platform/http/mux.h"
#include "internal/platform/http/server.h"
#include "internal/server/config.h"

namespace tavelin::server {

class Telemetry;
enum class RouteKind : std::uint8_t;

// Builds the whole system from config: every service, route and middleware exists when it
// returns. The server is not listening yet. With telemetry, every answer is counted there and the
// stores are watched by it.
std::unique_ptr<http::Server> NewServer(const Config& config, Telemetry* telemetry = nullptr);

// The start-up sequence; exists only while NewServer runs.
class Server {
 public:
  explicit Server(const Config& config, Telemetry* telemetry = nullptr)
      : config_(config), telemetry_(telemetry) {}

  // Builds both route tables and the services behind them; gives the root handler.
  http::Handler RegisterRoutes();
  // Writes one INFO "request" line per request, after its handler returned.
  http::Handler loggingMiddleware(http::Handler next);

 private:
  // next, its answers counted as a route of kind's when there is telemetry to count them.
  http::Handler counted(RouteKind kind, http::Handler next) const;
  void registerStatic(http::ServeMux& outer);
  http::Handler registerOther(http::ServeMux& outer);

  Config config_;
  Telemetry* telemetry_;
};

// Sets "Cache-Control" (public, max-age in whole seconds) and "Vary" before next runs.
http::Middleware cacheMiddleware(std::chrono::duration<double> max_age);

}  // namespace tavelin::server

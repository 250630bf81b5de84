#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "internal/platform/http/handler.h"
#include "internal/platform/http/mux.h"
#include "internal/platform/http/server.h"

namespace tavelin::page {
enum class PageContent;
}

namespace tavelin::server {

class Telemetry;

// Reads "PORT" and "PAGE_CONTENT" and builds the whole system: every service, route and
// middleware exists when it returns. The server is not listening yet. With telemetry, every
// answer is counted there and the stores are watched by it.
std::unique_ptr<http::Server> NewServer(Telemetry* telemetry = nullptr);

// The start-up sequence; exists only while NewServer runs.
class Server {
 public:
  // With the sample page.
  explicit Server(std::int64_t port, Telemetry* telemetry = nullptr);
  Server(std::int64_t port, Telemetry* telemetry, page::PageContent content)
      : port_(port), telemetry_(telemetry), content_(content) {}

  // Builds both route tables and the services behind them; gives the root handler.
  http::Handler RegisterRoutes();
  // Writes one INFO "request" line per request, after its handler returned.
  http::Handler loggingMiddleware(http::Handler next);

 private:
  void registerStatic(http::ServeMux& outer);
  http::Handler registerOther(http::ServeMux& outer);

  std::int64_t port_;
  Telemetry* telemetry_;
  page::PageContent content_;
};

// "PAGE_CONTENT": "markdown" for the share's own texts; "sample", empty or anything else (which
// is logged as an ERROR) for the sample page.
page::PageContent parsePageContent(std::string_view text);

// "PORT" as a whole decimal integer with an optional sign; 0 for anything else. Values beyond a
// signed 64-bit integer saturate.
std::int64_t parsePort(std::string_view text);

// Sets "Cache-Control" (public, max-age in whole seconds) and "Vary" before next runs.
http::Middleware cacheMiddleware(std::chrono::duration<double> max_age);

}  // namespace tavelin::server

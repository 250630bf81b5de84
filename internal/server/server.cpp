#include "internal/server/server.h"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "internal/components/images/service.h"
#include "internal/components/page/page.h"
#include "internal/components/translate/translate.h"
#include "internal/filesystem/cached_client.h"
#include "internal/filesystem/webdav_client.h"
#include "internal/handlers/handlehome/handlehome.h"
#include "internal/handlers/handleimage/handleimage.h"
#include "internal/platform/http/content_coding.h"
#include "internal/platform/http/file_server.h"
#include "internal/platform/log/log.h"
#include "internal/platform/memory/budget.h"
#include "internal/platform/valkey/client.h"
#include "internal/templer/templer.h"
#include "web/web.h"

namespace tavelin::server {
namespace {

constexpr std::chrono::seconds kStaticMaxAge{86400};
constexpr std::chrono::seconds kPageMaxAge{45};
constexpr std::chrono::seconds kCacheLifetime{300};
// Smaller pages would gain less than a packet from gzip.
constexpr std::size_t kGzipPagesOver = 1024;

// The services behind the inner route table; made once at start, kept by the handler that uses
// them for as long as it serves.
struct Services {
  std::unique_ptr<filesystem::WebdavClient> webdav;
  std::unique_ptr<filesystem::CachedClient> cached;
  std::optional<page::Service> pages;
  std::optional<images::Service> images;
};

// Runs a start-up step that talks to outside servers to its end; start-up waits for it, the
// request loops do not exist yet.
template <typename T>
T RunToEnd(boost::asio::awaitable<T> step) {
  boost::asio::io_context io;
  std::optional<T> result;
  std::exception_ptr failure;
  auto run = [&]() -> boost::asio::awaitable<void> { result.emplace(co_await std::move(step)); };
  boost::asio::co_spawn(io, run(), [&](std::exception_ptr e) { failure = e; });
  io.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The one store of the system: the cache in front of the share when a Valkey client can be set
// up now, else the share alone, for the life of the process.
filesystem::FS& contentStore(Services& services) {
  std::string addr = Env("VALKEY_ADDR");
  if (addr.empty()) addr = "127.0.0.1:6379";
  auto client = valkey::Client::New({.address = addr, .password = Env("VALKEY_PASSWORD")});
  if (!client.ok()) {
    log::Error("failed to create valkey client", {{"err", client.error()}});
    return *services.webdav;
  }
  services.cached = filesystem::NewCachedClient(*services.webdav, client.value(), kCacheLifetime);
  return *services.cached;
}

// The process's buffer budget from "BUFFER_BUDGET" (bytes, or KiB, MiB, GiB); empty keeps the
// default, and so does anything that is not a positive size, after an ERROR line.
void setBufferBudget(std::string_view text) {
  if (text.empty()) return;
  std::optional<std::size_t> bytes = memory::ParseByteSize(text);
  if (!bytes || *bytes == 0) {
    log::Error("invalid BUFFER_BUDGET, using the default",
               {{"value", text}, {"default", memory::kDefaultBufferLimit}});
    return;
  }
  memory::Buffers().SetLimit(*bytes);
}

}  // namespace

std::int64_t parsePort(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  bool saturated = false;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    int digit = c - '0';
    if (saturated || value > (kMax - digit) / 10) {
      saturated = true;
    } else {
      value = value * 10 + digit;
    }
  }
  if (saturated) return negative ? std::numeric_limits<std::int64_t>::min() : kMax;
  return negative ? -value : value;
}

http::Middleware cacheMiddleware(std::chrono::duration<double> max_age) {
  std::string cache_control = fmt::format("public, max-age={:.0f}", max_age.count());
  return [cache_control](http::Handler next) -> http::Handler {
    return [cache_control, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
      w.Header().Set("Cache-Control", cache_control);
      w.Header().Set("Vary", "HX-Request,Accept-Language,Accept-Encoding");
      return next(w, r);
    };
  };
}

http::Handler Server::loggingMiddleware(http::Handler next) {
  return [next = std::move(next)](http::ResponseWriter& w,
                                  http::Request& r) -> boost::asio::awaitable<void> {
    auto start = std::chrono::steady_clock::now();
    co_await next(w, r);
    log::Info("request", {{"method", r.Method()},
                          {"path", r.URL().path},
                          {"duration", std::chrono::steady_clock::now() - start}});
  };
}

void Server::registerStatic(http::ServeMux& outer) {
  auto tree = web::GetStaticFS();
  http::Handler files = cacheMiddleware(kStaticMaxAge)(http::FileServer(tree));
  tree->Walk([&](std::string_view path, const http::FileTree::Entry& entry) {
    if (entry.is_dir) return;
    std::string route = "/" + std::string(path);
    log::Info("registering file", {{"path", route}});
    outer.Handle(route, files);
  });
}

http::Handler Server::registerOther() {
  auto inner = std::make_shared<http::ServeMux>();
  auto services = std::make_shared<Services>();
  services->webdav =
      std::make_unique<filesystem::WebdavClient>(filesystem::WebdavSettingsFromEnv());
  if (Error err = RunToEnd(services->webdav->Connect())) {
    log::Error("could not connect webdavClient", {{"err", err}});
  }
  filesystem::FS& store = contentStore(*services);
  services->pages.emplace(RunToEnd(page::New(store)));
  handlehome::New(*inner, *services->pages);
  services->images.emplace(images::New(store));
  handleimage::New(*inner, *services->images);
  inner->Handle("/", http::FileServer(web::GetStaticFS()));
  auto translations = translate::New();
  http::Handler languages = translations->Middleware(http::Serve(std::move(inner)));
  http::Handler pages =
      cacheMiddleware(kPageMaxAge)(http::GzipHtml(kGzipPagesOver)(std::move(languages)));
  return [services, pages = std::move(pages)](http::ResponseWriter& w, http::Request& r) {
    return pages(w, r);
  };
}

http::Handler Server::RegisterRoutes() {
  auto outer = std::make_shared<http::ServeMux>();
  registerStatic(*outer);
  outer->Handle("/", registerOther());
  return loggingMiddleware(templer::Middleware(http::Serve(std::move(outer))));
}

namespace {

// Where the static files and their compressed forms lie in the program's own file, so that large
// ones can go out with sendfile. Without it every body is copied into the socket, as the small
// ones always are.
std::shared_ptr<const http::StaticMirror> mirrorStaticFiles() {
  std::vector<std::string_view> files;
  web::GetStaticFS()->Walk([&](std::string_view, const http::FileTree::Entry& entry) {
    if (entry.is_dir) return;
    files.push_back(entry.data);
    for (const http::FileTree::Encoded& form : entry.encoded) files.push_back(form.data);
  });
  auto mirror = http::StaticMirror::Create(files);
  if (!mirror.ok()) {
    log::Error("could not mirror static files", {{"err", mirror.error()}});
    return nullptr;
  }
  return std::move(mirror).value();
}

}  // namespace

std::unique_ptr<http::Server> NewServer() {
  setBufferBudget(Env("BUFFER_BUDGET"));
  std::int64_t port = parsePort(Env("PORT"));
  if (port == 0) port = 8080;
  Server server(port);
  http::ServerOptions options;
  options.port = port;
  options.mirror = mirrorStaticFiles();
  options.handler = server.RegisterRoutes();
  return std::make_unique<http::Server>(std::move(options));
}

}  // namespace tavelin::server

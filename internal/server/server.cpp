#include "internal/server/server.h"

#include <fmt/format.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "internal/components/images/service.h"
#include "internal/components/page/page.h"
#include "internal/components/translate/translate.h"
#include "internal/filesystem/cached_client.h"
#include "internal/filesystem/collapsing_client.h"
#include "internal/filesystem/webdav_client.h"
#include "internal/handlers/handlehome/handlehome.h"
#include "internal/handlers/handleimage/handleimage.h"
#include "internal/handlers/handlesitemap/handlesitemap.h"
#include "internal/platform/asio/run_to_end.h"
#include "internal/platform/http/content_coding.h"
#include "internal/platform/http/file_server.h"
#include "internal/platform/log/log.h"
#include "internal/platform/memory/budget.h"
#include "internal/platform/settings/settings.h"
#include "internal/platform/valkey/client.h"
#include "internal/server/telemetry.h"
#include "internal/templer/templer.h"
#include "web/web.h"

namespace tavelin::server {
namespace {

constexpr std::chrono::seconds kStaticMaxAge{86400};
constexpr std::chrono::seconds kPageMaxAge{45};
constexpr std::chrono::seconds kCacheLifetime{300};
constexpr std::string_view kSiteOrigin = TAVELIN_SITE_ORIGIN;
// Smaller pages would gain less than a packet from gzip.
constexpr std::size_t kGzipPagesOver = 1024;

// The services behind the inner route table; made once at start, kept by the handler that uses
// them for as long as it serves.
struct Services {
  std::unique_ptr<filesystem::WebdavClient> webdav;
  std::unique_ptr<filesystem::CachedClient> cached;
  std::shared_ptr<valkey::Client> valkey;
  std::unique_ptr<filesystem::CollapsingClient> pageStore;
  std::unique_ptr<filesystem::CollapsingClient> imageStore;
  std::optional<page::Service> pages;
  std::optional<images::Service> images;
};

// The cache in front of the share when a Valkey client can be set up now, else the share alone.
// Its keys begin with "VALKEY_KEY_PREFIX"; without it, the markdown mode's keys name the share, so
// that sites on other shares can use the same Valkey, and the sample mode's stay as they were.
filesystem::FS& cachedStore(Services& services, page::PageContent content) {
  auto client = valkey::Client::New({.address = settings::Get(settings::kValkeyAddr),
                                     .password = settings::Get(settings::kValkeyPassword)});
  if (!client.ok()) {
    log::Error("failed to create valkey client", {{"err", client.error()}});
    return *services.webdav;
  }
  std::string prefix = settings::Get(settings::kValkeyKeyPrefix);
  if (prefix.empty() && content == page::PageContent::kMarkdown) {
    filesystem::WebdavSettings share = filesystem::WebdavSettingsFromEnv();
    prefix = filesystem::ShareKeyPrefix(share.base_url, share.user);
  }
  services.valkey = client.value();
  services.cached = filesystem::NewCachedClient(*services.webdav, client.value(), kCacheLifetime,
                                                std::move(prefix));
  return *services.cached;
}

// The embedded files the server answers with.
std::shared_ptr<const http::FileTree> staticFiles(page::PageContent content) {
  return content == page::PageContent::kMarkdown ? web::GetSiteStaticFS() : web::GetStaticFS();
}

// The one store of the system, for the life of the process, as the page and the image service
// read it (they never read the same files). Calls for the same path that overlap share one call.
// The pages' small reads from the cache share on their loop, so that a hit takes no lock and its
// result crosses no thread; an image's bytes are shared by the whole process, held once and read
// from Valkey once for all. In front of the share alone, all sharing is process-wide, which is what
// spares the share; the cache collapses its own misses so.
void makeContentStores(Services& services, page::PageContent content) {
  using Reach = filesystem::CollapsingClient::Reach;
  filesystem::FS& store = cachedStore(services, content);
  Reach pages = services.cached ? Reach::kThread : Reach::kProcess;
  services.pageStore = std::make_unique<filesystem::CollapsingClient>(store, pages);
  services.imageStore = std::make_unique<filesystem::CollapsingClient>(store, Reach::kProcess);
}

// The process's buffer budget from "BUFFER_BUDGET" (bytes, or KiB, MiB, GiB); anything that is
// not a positive size keeps the default, after an ERROR line.
void setBufferBudget(std::string_view text) {
  std::optional<std::size_t> bytes = memory::ParseByteSize(text);
  if (!bytes || *bytes == 0) {
    log::Error("invalid setting", {{"name", settings::kBufferBudget.name}, {"value", text}});
    return;
  }
  memory::Buffers().SetLimit(*bytes);
}

// The largest content file a page is read from, from "CONTENT_LIMIT" (bytes, or KiB, MiB, GiB);
// anything that is not a positive size is the default, after an ERROR line.
std::size_t contentLimit(std::string_view text) {
  std::optional<std::size_t> bytes = memory::ParseByteSize(text);
  if (bytes && *bytes > 0) return *bytes;
  log::Error("invalid setting", {{"name", settings::kContentLimit.name}, {"value", text}});
  return page::kDefaultContentLimit;
}

// Marks the answers of next as answers of a route of kind.
http::Handler countedAs(RouteKind kind, http::Handler next) {
  return [kind, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    w.SetRouteKind(static_cast<std::uint8_t>(kind));
    return next(w, r);
  };
}

// The route of the inner table that a path without its language prefix matches: the home page
// (GET /{$}), a page (GET /{uid}), an image (GET /images/{uid}) or the file server (the rest).
RouteKind innerRouteKind(const http::Request& r) {
  if (r.Method() != "GET" && r.Method() != "HEAD") return RouteKind::kStatic;
  std::string_view path = r.URL().path;
  if (path == "/") return RouteKind::kPage;
  std::string_view rest = path.substr(1);
  if (rest.starts_with("images/")) rest.remove_prefix(7);
  if (rest.empty() || rest.find('/') != std::string_view::npos) return RouteKind::kStatic;
  return path.starts_with("/images/") ? RouteKind::kImage : RouteKind::kPage;
}

// Marks the answers of the language middleware and the table behind it: its redirects (and
// the table's) as no route's, the others by the route the path matches.
http::Handler countedByPath(http::Handler next) {
  return [next = std::move(next)](http::ResponseWriter& w,
                                  http::Request& r) -> boost::asio::awaitable<void> {
    co_await next(w, r);
    bool redirected = w.Status() >= 300 && w.Status() < 400;
    RouteKind kind = redirected ? RouteKind::kOther : innerRouteKind(r);
    w.SetRouteKind(static_cast<std::uint8_t>(kind));
  };
}

}  // namespace

Server::Server(std::int64_t port, Telemetry* telemetry)
    : Server(port, telemetry, page::PageContent::kSample) {}

page::PageContent parsePageContent(std::string_view text) {
  if (text == "markdown") return page::PageContent::kMarkdown;
  if (!text.empty() && text != "sample") {
    log::Error("invalid setting", {{"name", settings::kPageContent.name}, {"value", text}});
  }
  return page::PageContent::kSample;
}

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
  return [next = std::move(next), telemetry = telemetry_](
             http::ResponseWriter& w, http::Request& r) -> boost::asio::awaitable<void> {
    auto start = std::chrono::steady_clock::now();
    co_await next(w, r);
    auto took = std::chrono::steady_clock::now() - start;
    log::Info("request", {{"method", r.Method()}, {"path", r.URL().path}, {"duration", took}});
    if (telemetry) telemetry->CountRequest(w, took);
  };
}

void Server::registerStatic(http::ServeMux& outer) {
  auto tree = staticFiles(content_);
  http::Handler files = cacheMiddleware(kStaticMaxAge)(http::FileServer(tree));
  if (telemetry_) files = countedAs(RouteKind::kStatic, std::move(files));
  tree->Walk([&](std::string_view path, const http::FileTree::Entry& entry) {
    if (entry.is_dir) return;
    std::string route = "/" + std::string(path);
    log::Info("registering file", {{"path", route}});
    outer.Handle(route, files);
  });
}

http::Handler Server::registerOther(http::ServeMux& outer) {
  auto inner = std::make_shared<http::ServeMux>();
  auto services = std::make_shared<Services>();
  services->webdav =
      std::make_unique<filesystem::WebdavClient>(filesystem::WebdavSettingsFromEnv());
  if (Error err = coro::RunToEnd(services->webdav->Connect())) {
    log::Error("could not connect webdavClient", {{"err", err}});
  }
  makeContentStores(*services, content_);
  if (telemetry_) {
    telemetry_->Watch(services->webdav.get(), services->cached.get(), services->valkey);
  }
  services->pages.emplace(coro::RunToEnd(page::New(
      *services->pageStore, content_, contentLimit(settings::Get(settings::kContentLimit)))));
  handlehome::New(*inner, *services->pages, content_);
  services->images.emplace(
      images::New(*services->imageStore, content_ == page::PageContent::kMarkdown
                                             ? images::HiddenFiles::kRefused
                                             : images::HiddenFiles::kServed));
  handleimage::New(*inner, *services->images);
  inner->Handle("/", http::FileServer(staticFiles(content_)));
  auto translations = translate::New();
  if (content_ == page::PageContent::kMarkdown) {
    std::vector<std::string> languages = translations->SupportedLanguages();
    http::Handler sitemap = handlesitemap::New(
        [services, languages](const context::Context& ctx) {
          return services->pages->GetVersions(ctx, languages);
        },
        languages, std::string(kSiteOrigin));
    outer.Handle("GET /sitemap.xml",
                 cacheMiddleware(kPageMaxAge)(http::Cancellable(std::move(sitemap))));
  }
  // What a page waits for on the share ends when its visitor has gone or its time runs out.
  http::Handler languages =
      translations->Middleware(http::Cancellable(http::Serve(std::move(inner))));
  http::Handler pages =
      cacheMiddleware(kPageMaxAge)(http::GzipHtml(kGzipPagesOver)(std::move(languages)));
  if (telemetry_) pages = countedByPath(std::move(pages));
  return [services, pages = std::move(pages)](http::ResponseWriter& w, http::Request& r) {
    return pages(w, r);
  };
}

http::Handler Server::RegisterRoutes() {
  auto outer = std::make_shared<http::ServeMux>();
  registerStatic(*outer);
  outer->Handle("/", registerOther(*outer));
  return loggingMiddleware(templer::Middleware(http::Serve(std::move(outer))));
}

namespace {

// Where the static files and their compressed forms lie in the program's own file, so that large
// ones can go out with sendfile. Without it every body is copied into the socket, as the small
// ones always are.
std::shared_ptr<const http::StaticMirror> mirrorStaticFiles(page::PageContent content) {
  std::vector<std::string_view> files;
  staticFiles(content)->Walk([&](std::string_view, const http::FileTree::Entry& entry) {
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

std::unique_ptr<http::Server> NewServer(Telemetry* telemetry) {
  setBufferBudget(settings::Get(settings::kBufferBudget));
  std::int64_t port = parsePort(settings::Get(settings::kPort));
  if (port == 0) port = parsePort(settings::kPort.fallback);
  page::PageContent content = parsePageContent(settings::Get(settings::kPageContent));
  Server server(port, telemetry, content);
  http::ServerOptions options;
  options.port = port;
  options.mirror = mirrorStaticFiles(content);
  options.handler = server.RegisterRoutes();
  return std::make_unique<http::Server>(std::move(options));
}

}  // namespace tavelin::server

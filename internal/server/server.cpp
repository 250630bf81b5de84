#include "internal/server/server.h"

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/components/images/service.h"
#include "internal/components/page/page.h"
#include "internal/components/pictures/pictures.h"
#include "internal/components/translate/translate.h"
#include "internal/components/variants/variants.h"
#include "internal/handlers/handlefeed/handlefeed.h"
#include "internal/handlers/handlehome/handlehome.h"
#include "internal/handlers/handleimage/handleimage.h"
#include "internal/handlers/handlepicture/handlepicture.h"
#include "internal/handlers/handlesite/handlesite.h"
#include "internal/handlers/handlesitemap/handlesitemap.h"
#include "internal/platform/asio/run_to_end.h"
#include "internal/platform/http/content_coding.h"
#include "internal/platform/http/file_server.h"
#include "internal/platform/log/log.h"
#include "internal/platform/memory/budget.h"
#include "internal/platform/workers/pool.h"
#include "internal/server/stores.h"
#include "internal/server/telemetry.h"
#include "internal/templer/templer.h"
#include "web/web.h"

namespace tavelin::server {
namespace {

boost::asio::awaitable<void> answered() { co_return; }

constexpr std::chrono::seconds kStaticMaxAge{86400};
constexpr std::chrono::seconds kPageMaxAge{45};

// The services behind the inner route table; made once at start, kept by the handler that uses
// them for as long as it serves.
struct Services {
  std::unique_ptr<Stores> stores;
  std::optional<page::Service> pages;
  std::optional<images::Service> images;
  // The markdown site's pictures, converted on workers of their own.
  std::unique_ptr<workers::Pool> workers;
  std::optional<variants::Service> pictures;
};

using PageHandler = std::function<http::Handler(const Services&)>;

// Everything in which the two kinds of site differ, decided here alone.
struct ModeParts {
  // The embedded files the server answers with.
  std::shared_ptr<const http::FileTree> files;
  // Whether pictures under hidden names are published, as addresses and as covers.
  images::HiddenFiles hidden;
  PageHandler home;
  PageHandler page;
  // The routes below a language beside home, pages and images: the site's feed; its other
  // paths answer with the not-found page, or the files' own 404, by fallback.
  std::function<std::vector<std::pair<std::string_view, http::Handler>>(const Services&)> more;
  PageHandler fallback;
  bool sitemap;
  // Whether pages name the embedded files by addresses marked with their content.
  bool marked_files;
  // Whether pictures are offered resized and in modern formats, under addresses of their own.
  bool pictures;
};

// Under the address the pages name it by, an embedded file is kept for ever; under any other, as
// long as any embedded file.
http::Handler keptForEverWhenMarked(http::Handler next) {
  return [next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    const http::Url& url = r.URL();
    if (!url.raw_query.empty() && web::MarkedAddress(url.path) == url.path + "?" + url.raw_query) {
      w.Header().Set("Cache-Control", "public, max-age=31536000, immutable");
    }
    return next(w, r);
  };
}

// Marks the answers of next as answers of a route of kind.
http::Handler countedAs(RouteKind kind, http::Handler next) {
  return [kind, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    w.SetRouteKind(static_cast<std::uint8_t>(kind));
    return next(w, r);
  };
}

// The file server for the paths of files, not_found for every other path.
http::Handler knownFilesElseNotFound(std::shared_ptr<const http::FileTree> files,
                                     http::Handler not_found) {
  return [files, serve = http::FileServer(files), not_found = std::move(not_found)](
             http::ResponseWriter& w, http::Request& r) {
    std::string_view path = r.URL().path;
    if (path.starts_with('/')) path.remove_prefix(1);
    const http::FileTree::Entry* entry = files->Find(path);
    if (entry != nullptr && !entry->is_dir) return serve(w, r);
    return not_found(w, r);
  };
}

handlesite::Options siteOptions(const Services& services, const std::string& origin) {
  return {.mirror = services.stores->mirror.get(),
          .origin = origin,
          .pictures = services.pictures ? &*services.pictures : nullptr};
}

ModeParts partsOf(SiteMode mode, const std::string& origin) {
  if (mode == SiteMode::kMarkdown) {
    return {.files = web::GetSiteStaticFS(origin),
            .hidden = images::HiddenFiles::kRefused,
            .home =
                [origin](const Services& s) {
                  return handlesite::Home(*s.pages, siteOptions(s, origin));
                },
            .page =
                [origin](const Services& s) {
                  return handlesite::Page(*s.pages, siteOptions(s, origin));
                },
            .more =
                [origin](const Services& s) {
                  return std::vector<std::pair<std::string_view, http::Handler>>{
                      {"GET /feed.xml", handlefeed::New(*s.pages, origin)}};
                },
            .fallback =
                [files = web::GetSiteStaticFS(origin)](const Services& s) {
                  return knownFilesElseNotFound(
                      files, countedAs(RouteKind::kPage, handlesite::NotFound(*s.pages)));
                },
            .sitemap = true,
            .marked_files = true,
            .pictures = true};
  }
  return {
      .files = web::GetStaticFS(origin),
      .hidden = images::HiddenFiles::kServed,
      .home = [](const Services& s) { return handlehome::Home(*s.pages); },
      .page = [](const Services& s) { return handlehome::Page(*s.pages); },
      .more =
          [](const Services&) { return std::vector<std::pair<std::string_view, http::Handler>>{}; },
      .fallback =
          [files = web::GetStaticFS(origin)](const Services&) { return http::FileServer(files); },
      .sitemap = false,
      .marked_files = false,
      .pictures = false};
}

// The folders as the admin port lists them.
boost::asio::awaitable<Result<std::vector<admin::PageFolder>>> pageFolders(
    const page::Service& pages, std::vector<std::string> languages) {
  Result<std::vector<page::SiteFolder>> folders =
      co_await pages.GetFolders(context::Context(), languages, false);
  if (!folders.ok()) co_return folders.error();
  std::vector<admin::PageFolder> listed;
  for (const page::SiteFolder& folder : folders.value()) {
    admin::PageFolder entry{.name = folder.UID, .left_out = folder.left_out};
    for (std::size_t i = 0; i < folder.versions.size() && i < languages.size(); ++i) {
      const page::SitePage& page = folder.versions[i];
      entry.versions.push_back(
          {.language = languages[i], .title = page.Title, .text = page.language});
    }
    listed.push_back(std::move(entry));
  }
  co_return listed;
}

// A redirect of the language middleware or of the table behind it belongs to no route.
http::Handler redirectsCountedAsOther(http::Handler next) {
  return [next = std::move(next)](http::ResponseWriter& w,
                                  http::Request& r) -> boost::asio::awaitable<void> {
    co_await next(w, r);
    if (w.Status() >= 300 && w.Status() < 400) {
      w.SetRouteKind(static_cast<std::uint8_t>(RouteKind::kOther));
    }
  };
}

struct Route {
  std::string_view pattern;
  RouteKind kind;
  http::Handler handler;
};

// A picture's own address: where the site offers variants, the original is none of them.
http::Handler imageRoute(const Services& services) {
  http::Handler original = handleimage::Image(*services.images);
  if (!services.pictures) return original;
  return handlepicture::Original(*services.pictures, std::move(original));
}

// The table behind the language prefix.
std::vector<Route> contentRoutes(const ModeParts& parts, const Services& services) {
  std::vector<Route> routes = {
      {"GET /{$}", RouteKind::kPage, parts.home(services)},
      {"GET /{uid}", RouteKind::kPage, parts.page(services)},
      {"GET /images/{uid}", RouteKind::kImage, imageRoute(services)},
  };
  for (auto& [pattern, handler] : parts.more(services)) {
    routes.push_back({pattern, RouteKind::kPage, std::move(handler)});
  }
  routes.push_back({"/", RouteKind::kStatic, parts.fallback(services)});
  return routes;
}

// The pictures' route, which keeps the services. Registered outside the language prefix: a
// picture's address is the same in every language.
http::Handler pictureRoute(const std::shared_ptr<Services>& services, const std::string& prefix) {
  if (Error err = pictures::Start()) log::Error("could not start pictures", {{"err", err}});
  services->workers = std::make_unique<workers::Pool>();
  services->pictures.emplace(*services->images, *services->workers, services->stores->valkey,
                             variants::Options{.key_prefix = prefix});
  return [services, picture = handlepicture::Picture(*services->pictures)](
             http::ResponseWriter& w, http::Request& r) { return picture(w, r); };
}

}  // namespace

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

bool Server::namesRoutes() const { return telemetry_ != nullptr || config_.access_log; }

http::Handler Server::counted(RouteKind kind, http::Handler next) const {
  return namesRoutes() ? countedAs(kind, std::move(next)) : next;
}

void Server::registerStatic(http::ServeMux& outer) {
  ModeParts parts = partsOf(config_.mode, config_.site_origin);
  auto tree = parts.files;
  http::Handler server = http::FileServer(tree);
  if (parts.marked_files) server = keptForEverWhenMarked(std::move(server));
  http::Handler files = counted(RouteKind::kStatic, cacheMiddleware(kStaticMaxAge)(server));
  tree->Walk([&](std::string_view path, const http::FileTree::Entry& entry) {
    if (entry.is_dir) return;
    std::string route = "/" + std::string(path);
    log::Info("registering file", {{"path", route}});
    outer.Handle(route, files);
  });
}

http::Handler Server::registerOther(http::ServeMux& outer) {
  ModeParts parts = partsOf(config_.mode, config_.site_origin);
  auto services = std::make_shared<Services>();
  services->stores = BuildStores(config_);
  const Stores& stores = *services->stores;
  if (telemetry_) telemetry_->Watch(stores);
  watcher_ = stores.watcher;
  auto translations = translate::New();
  std::vector<std::string> codes = translations->SupportedLanguages();
  services->pages.emplace(coro::RunToEnd(page::New(
      *stores.pages,
      {.content_limit = config_.content_limit, .covers = parts.hidden, .languages = codes})));
  services->images.emplace(images::New(*stores.images, parts.hidden));
  if (parts.pictures) {
    outer.Handle("GET /pictures/{version}/{uid}/{file}",
                 counted(RouteKind::kImage, pictureRoute(services, config_.key_prefix)));
  }
  auto inner = std::make_shared<http::ServeMux>();
  for (Route& route : contentRoutes(parts, *services)) {
    inner->Handle(route.pattern, counted(route.kind, std::move(route.handler)));
  }
  if (parts.sitemap) {
    http::Handler sitemap = handlesitemap::New(
        [services, codes](const context::Context& ctx) {
          return services->pages->GetFolders(ctx, codes, false);
        },
        codes, config_.site_origin);
    pages_ = [services, codes]() { return pageFolders(*services->pages, codes); };
    outer.Handle("GET /sitemap.xml",
                 cacheMiddleware(kPageMaxAge)(http::Cancellable(std::move(sitemap))));
  }
  // What a page waits for on the share ends when its visitor has gone or its time runs out.
  http::Handler languages =
      translations->Middleware(http::Cancellable(http::Serve(std::move(inner))));
  if (namesRoutes()) languages = redirectsCountedAsOther(std::move(languages));
  http::Handler pages =
      cacheMiddleware(kPageMaxAge)(http::GzipHtml(http::kGzipPagesOver)(std::move(languages)));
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
std::shared_ptr<const http::StaticMirror> mirrorStaticFiles(SiteMode mode) {
  std::vector<std::string_view> files;
  auto embedded = mode == SiteMode::kMarkdown ? web::GetSiteStaticFS() : web::GetStaticFS();
  embedded->Walk([&](std::string_view, const http::FileTree::Entry& entry) {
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

// One access line per answer on standard output, in the form options ask for.
std::function<void(const http::AnswerRecord&)> accessLog(accesslog::Options options) {
  return [options = std::move(options)](const http::AnswerRecord& answer) {
    log::WriteStdout(accesslog::FormatLine(options, answer, RouteName(answer.route_kind),
                                           std::chrono::system_clock::now()));
  };
}

}  // namespace

std::unique_ptr<http::Server> NewServer(const Config& config, http::Handler handler) {
  memory::Buffers().SetLimit(config.buffer_budget);
  http::ServerOptions options;
  options.port = config.port;
  options.host = config.listen_host;
  options.mirror = mirrorStaticFiles(config.mode);
  options.handler = std::move(handler);
  if (config.access_log) options.on_answer = accessLog(*config.access_log);
  return std::make_unique<http::Server>(std::move(options));
}

http::Handler StartingGate::Handler() const {
  return [state = state_](http::ResponseWriter& w, http::Request& r) {
    if (state->open.load(std::memory_order_acquire)) return state->next(w, r);
    w.Header().Set("Retry-After", "1");
    w.Header().Set("Cache-Control", "no-store");
    http::WriteError(w, "503 Service Unavailable", 503);
    return answered();
  };
}

void StartingGate::Open(http::Handler next) {
  state_->next = std::move(next);
  state_->open.store(true, std::memory_order_release);
}

}  // namespace tavelin::server

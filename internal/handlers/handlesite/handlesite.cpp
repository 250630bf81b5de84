#include "internal/handlers/handlesite/handlesite.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/components/translate/links.h"
#include "internal/handlers/failure/failure.h"
#include "internal/platform/context/context.h"
#include "internal/platform/http/content_coding.h"
#include "internal/platform/log/log.h"
#include "internal/platform/memo/memo.h"
#include "internal/platform/strings/strings.h"
#include "internal/templer/templer.h"
#include "web/components/picture.h"
#include "web/layouts/base.h"
#include "web/layouts/render.h"
#include "web/pages/article.h"
#include "web/pages/site_home.h"

namespace tavelin::handlesite {
namespace {

// Previews of shared links show pictures about this wide.
constexpr int kLinkPictureWidth = 1280;

// The site's name, the title of its home page.
constexpr const char* kSiteName = "Tavelin";

// A page may be kept by a browser, which asks again each time before it shows it.
constexpr std::string_view kPageCacheControl = "public, max-age=0, must-revalidate";

// The answers kept for one route: enough for every page in both languages and both forms.
constexpr std::size_t kKeptAnswers = 1024;
constexpr std::size_t kKeptBytes = std::size_t{64} << 20;

// An answer as it was rendered, with its validators.
struct Rendered {
  std::shared_ptr<const std::string> body;
  // Null when gzip gains nothing.
  std::shared_ptr<const std::string> gzipped;
  std::string etag;
  std::optional<std::chrono::sys_seconds> modified;
};

// The answers of one route for the content's current version. Any thread reads it; a new
// version or a full table starts it empty.
class Kept {
 public:
  std::shared_ptr<const Rendered> Find(const std::string& key, std::uint64_t version) const {
    std::shared_lock lock(mutex_);
    if (version != version_) return nullptr;
    auto it = answers_.find(key);
    return it == answers_.end() ? nullptr : it->second;
  }

  void Keep(std::string key, std::uint64_t version, std::shared_ptr<const Rendered> answer) {
    std::size_t size = answer->body->size() + (answer->gzipped ? answer->gzipped->size() : 0);
    std::unique_lock lock(mutex_);
    if (version != version_ || answers_.size() >= kKeptAnswers || bytes_ + size > kKeptBytes) {
      answers_.clear();
      bytes_ = 0;
      version_ = version;
    }
    if (answers_.emplace(std::move(key), std::move(answer)).second) bytes_ += size;
  }

 private:
  mutable std::shared_mutex mutex_;
  std::uint64_t version_ = 0;
  std::size_t bytes_ = 0;
  std::unordered_map<std::string, std::shared_ptr<const Rendered>> answers_;
};

// How a route answers: its kept answers, when the content's version tells when they change.
struct Route {
  const page::Service& srv;
  const filesystem::MirrorState* mirror;
  const variants::Service* pictures;
  std::shared_ptr<Kept> kept;
  std::string origin;
};

Route routeOf(const page::Service& srv, Options options) {
  return {.srv = srv,
          .mirror = options.mirror,
          .pictures = options.pictures,
          .kept = options.mirror ? std::make_shared<Kept>() : nullptr,
          .origin = std::move(options.origin)};
}

// What an answer depends on besides the content: the path as asked, its language and whether it
// is a boosted navigation's.
std::string keyOf(http::Request& r) {
  std::string key = translate::Language(r.Context());
  key += r.Header().Get("HX-Request") == "true" ? "\nb\n" : "\nw\n";
  key += templer::Path(r.Context());
  return key;
}

std::string httpDate(std::chrono::sys_seconds at) {
  return fmt::format("{:%a, %d %b %Y %H:%M:%S} GMT", at);
}

// Whether one of the tags of an If-None-Match names etag, compared as weak tags are.
bool matchesTag(std::string_view tags, std::string_view etag) {
  auto weakless = [](std::string_view tag) { return tag.starts_with("W/") ? tag.substr(2) : tag; };
  for (std::string_view tag : strings::Split(tags, ',')) {
    tag = strings::TrimSpace(tag);
    if (tag == "*" || weakless(tag) == weakless(etag)) return true;
  }
  return false;
}

bool notModified(const http::Request& r, const Rendered& answer) {
  if (r.Header().Has("If-None-Match"))
    return matchesTag(r.Header().Get("If-None-Match"), answer.etag);
  std::string_view since = r.Header().Get("If-Modified-Since");
  if (since.empty() || !answer.modified) return false;
  std::optional<filesystem::ZonedTime> at = filesystem::ParseRFC1123(since);
  return at && *answer.modified <= at->time.Seconds();
}

// The validators and the lifetime, then 304 or the body in the form the client takes.
void writeAnswer(const Route& route, http::ResponseWriter& w, http::Request& r,
                 const Rendered& answer) {
  if (route.mirror && route.mirror->Failing()) route.mirror->CountStaleAnswer();
  w.Header().Set("Cache-Control", kPageCacheControl);
  w.Header().Set("ETag", answer.etag);
  if (answer.modified) w.Header().Set("Last-Modified", httpDate(*answer.modified));
  if (notModified(r, answer)) return w.WriteHeader(304);
  if (answer.gzipped && http::AcceptsGzip(r)) {
    w.Header().Set("Content-Encoding", "gzip");
    return w.WriteShared(answer.gzipped);
  }
  w.WriteShared(answer.body);
}

// The answer rendered into rendered, written to w and kept for its version when the route keeps
// answers. A body once written is a 200, so the page is rendered aside, where a 304 can still
// take its place.
void finish(const Route& route, std::string key, std::uint64_t version,
            std::optional<std::chrono::sys_seconds> modified, http::ResponseWriter& rendered,
            http::ResponseWriter& w, http::Request& r) {
  w.Header().Set("Content-Type", rendered.Header().Get("Content-Type"));
  auto answer = std::make_shared<Rendered>();
  answer->body = std::make_shared<const std::string>(rendered.Body());
  if (answer->body->size() > http::kGzipPagesOver) {
    if (std::optional<std::string> gzipped = http::GzipFast(*answer->body)) {
      answer->gzipped = std::make_shared<const std::string>(std::move(*gzipped));
    }
  }
  answer->etag = fmt::format("W/\"{:016x}\"", memo::StableHashText(*answer->body));
  answer->modified = modified;
  writeAnswer(route, w, r, *answer);
  if (route.kept) route.kept->Keep(std::move(key), version, std::move(answer));
}

// The kept answer for r, written, when there is one.
bool answeredFromKept(const Route& route, const std::string& key, std::uint64_t version,
                      http::ResponseWriter& w, http::Request& r) {
  if (!route.kept) return false;
  std::shared_ptr<const Rendered> answer = route.kept->Find(key, version);
  if (!answer) return false;
  layouts::Begin(w, r);
  writeAnswer(route, w, r, *answer);
  return true;
}

void writeFailure(http::ResponseWriter& w, http::Request& r, const Error& err,
                  layouts::SiteFrame frame) {
  failure::Write(w, r, failure::AnswerFor(failure::Route::kSitePage, failure::KindOf(err)),
                 std::move(frame));
}

// An error page is said in the log, as a visitor saw it; a name that is no page is not, nor a
// request whose visitor went away.
void writePageFailure(http::ResponseWriter& w, http::Request& r, std::string_view uid,
                      const Error& err, layouts::SiteFrame frame) {
  failure::Kind kind = failure::KindOf(err);
  if (kind != failure::Kind::kNotFound && !errors::Is(err, context::ErrCancelled)) {
    log::Warn("page failed", {{"page", uid}, {"err", err}});
  }
  failure::Write(w, r, failure::AnswerFor(failure::Route::kSitePage, kind), std::move(frame));
}

std::uint64_t versionOf(const Route& route) { return route.mirror ? route.mirror->Version() : 0; }

// The pictures uids stand for, their variants made in the background from now on; in the order
// of uids, the first one first.
boost::asio::awaitable<variants::Described> describePictures(const Route& route,
                                                             std::vector<std::string> uids) {
  if (!route.pictures || uids.empty()) co_return variants::Described{};
  variants::Described described = co_await route.pictures->Describe(uids);
  std::vector<variants::Picture> needed;
  for (const std::string& uid : uids) {
    auto picture = described.find(uid);
    if (picture != described.end()) needed.push_back(picture->second);
  }
  route.pictures->Prepare(co_await boost::asio::this_coro::executor, std::move(needed));
  co_return described;
}

// The picture of a shared link to a page with the cover uid: a JPEG of the width such previews
// show, never the original with its camera's metadata; the original where pictures are not
// offered, none for a refused one.
std::string linkPicture(const variants::Described& pictures, const std::string& uid) {
  if (uid.empty()) return "";
  auto picture = pictures.find(uid);
  if (picture == pictures.end()) return "images/" + uid;
  if (picture->second.refused) return "";
  std::vector<int> widths = variants::Widths(picture->second);
  auto wide = std::upper_bound(widths.begin(), widths.end(), kLinkPictureWidth);
  int width = wide == widths.begin() ? widths.front() : *std::prev(wide);
  return variants::Address(picture->second, width, pictures::Format::kJpeg).substr(1);
}

boost::asio::awaitable<void> home(const Route& route, http::ResponseWriter& w, http::Request& r) {
  std::string key = keyOf(r);
  std::uint64_t version = versionOf(route);
  if (answeredFromKept(route, key, version, w, r)) co_return;
  const context::Context& ctx = r.Context();
  frontmatter::Site site = co_await route.srv.GetSite();
  std::vector<std::string> language(1, translate::Language(ctx));
  Result<std::vector<page::SiteFolder>> folders =
      co_await route.srv.GetFolders(ctx, std::move(language), false);
  if (!folders.ok()) co_return writeFailure(w, r, folders.error(), layouts::FrameOf(site));
  std::vector<page::SitePage> pages;
  std::optional<std::chrono::sys_seconds> modified;
  for (page::SiteFolder& folder : folders.value()) {
    if (!folder.left_out.empty()) continue;
    page::SitePage& shown = folder.versions.front();
    modified = std::max(modified.value_or(shown.Modified.Seconds()), shown.Modified.Seconds());
    pages.push_back(std::move(shown));
  }
  page::SortForHome(pages);
  std::string title = site.title ? *site.title : std::string(kSiteName);
  std::vector<std::string> covers;
  for (const page::SitePage& shown : pages) {
    if (!shown.CoverImageUID.empty()) covers.push_back(shown.CoverImageUID);
  }
  variants::Described pictures = co_await describePictures(route, std::move(covers));
  layouts::Head head{
      .title = title,
      .description = site.description.value_or(""),
      .segments = std::vector<std::string>{""},
      .origin = route.origin,
      .image = pages.empty() ? std::string() : linkPicture(pictures, pages.front().CoverImageUID),
      .site = layouts::FrameOf(site)};
  http::ResponseWriter rendered;
  layouts::RenderSite(ctx, rendered, r, std::move(head),
                      pages::SiteHome(std::move(title), std::move(pages), std::move(pictures)));
  finish(route, std::move(key), version, modified, rendered, w, r);
}

boost::asio::awaitable<void> page(const Route& route, http::ResponseWriter& w, http::Request& r) {
  std::string key = keyOf(r);
  std::uint64_t version = versionOf(route);
  if (answeredFromKept(route, key, version, w, r)) co_return;
  const context::Context& ctx = r.Context();
  std::string uid(r.PathValue("uid"));
  frontmatter::Site site = co_await route.srv.GetSite();
  Result<page::SitePage> content = co_await route.srv.GetSitePage(ctx, uid);
  if (!content.ok()) {
    co_return writePageFailure(w, r, uid, content.error(), layouts::FrameOf(site));
  }
  std::chrono::sys_seconds modified = content->Modified.Seconds();
  std::vector<std::string> images = components::InlineImages(content->Content);
  if (!content->CoverImageUID.empty()) images.insert(images.begin(), content->CoverImageUID);
  variants::Described pictures = co_await describePictures(route, std::move(images));
  layouts::Head head{.title = content->Title,
                     .description = content->Description,
                     .segments = std::vector<std::string>{std::move(uid)},
                     .origin = route.origin,
                     .languages = content->languages,
                     .image = linkPicture(pictures, content->CoverImageUID),
                     .article = true,
                     .published = content->date ? content->date->DateTime() : std::string(),
                     .site = layouts::FrameOf(site)};
  http::ResponseWriter rendered;
  layouts::RenderSite(ctx, rendered, r, std::move(head),
                      pages::Article(std::move(content).value(), std::move(pictures)));
  finish(route, std::move(key), version, modified, rendered, w, r);
}

boost::asio::awaitable<void> notFound(const page::Service& srv, http::ResponseWriter& w,
                                      http::Request& r) {
  frontmatter::Site site = co_await srv.GetSite();
  writeFailure(w, r, page::ErrNotFound, layouts::FrameOf(site));
}

}  // namespace

http::Handler Home(const page::Service& srv, Options options) {
  return [route = routeOf(srv, options)](http::ResponseWriter& w, http::Request& r) {
    return home(route, w, r);
  };
}

http::Handler Page(const page::Service& srv, Options options) {
  return [route = routeOf(srv, options)](http::ResponseWriter& w, http::Request& r) {
    return page(route, w, r);
  };
}

http::Handler NotFound(const page::Service& srv) {
  return [&srv](http::ResponseWriter& w, http::Request& r) { return notFound(srv, w, r); };
}

}  // namespace tavelin::handlesite

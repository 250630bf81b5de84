#include "web/layouts/base.h"

#include <string_view>
#include <utility>
#include <vector>

#include "internal/components/translate/links.h"
#include "internal/platform/http/url.h"
#include "internal/platform/strings/strings.h"
#include "internal/templer/templer.h"
#include "web/web.h"

namespace tavelin::layouts {
namespace {

// jsDelivr serves the package's "jsdelivr" file, dist/preload.min.js, at the bare package
// address; scripts/assets computes the digest from that file of the npm package.
constexpr std::string_view kPreloadSrc = "https://cdn.jsdelivr.net/npm/htmx-ext-preload@2.1.2";
constexpr std::string_view kPreloadIntegrity =
    "sha384-PRIcY6hH1Y5784C76/Y8SqLyTanY9rnI3B8F3+hKZFNED55hsEqMJyqWhp95lgfk";

// The site's own pages: the preload extension from the site itself, and a boosted answer of any
// status swapped into main, so that a not-found page shows as such.
constexpr std::string_view kSitePreloadSrc = "/js/preload.min.js";
constexpr std::string_view kHtmxConfig =
    R"({"responseHandling":[{"code":"204","swap":false},{"code":"...","swap":true}]})";
constexpr std::string_view kHeaderId = "site-header";

std::vector<std::string> split(std::string_view path) {
  std::vector<std::string> segments;
  for (std::string_view segment : strings::Split(path, '/')) segments.emplace_back(segment);
  return segments;
}

// The stylesheet also holds utilities for markup to come; its class scan keeps them because they
// are named here: "hidden resize shadow transition".
void head(html::Out& out, std::string_view title) {
  out.Open("head");
  out.Open("meta", {{"charset", "UTF-8"}});
  out.Open("meta", {{"name", "viewport"}, {"content", "width=device-width, initial-scale=1.0"}});
  out.Open("title");
  out.Text(title);
  out.Close("title");
  out.Open("link", {{"rel", "icon"}, {"type", "image/png"}, {"href", "/favicon.png"}});
  out.Open("link", {{"fetchpriority", "high"}, {"href", "/css/output.css"}, {"rel", "stylesheet"}});
  out.Open("script", {{"fetchpriority", "low"}, {"src", "/js/htmx.min.js"}});
  out.Close("script");
  out.Open("script",
           {{"src", kPreloadSrc}, {"integrity", kPreloadIntegrity}, {"crossorigin", "anonymous"}});
  out.Close("script");
  out.Close("head");
}

struct LanguageLink {
  std::string code;
  std::string path;  // without the leading "/"
};

// The address of the page of segments in every supported language.
std::vector<LanguageLink> languageLinks(const context::Context& ctx,
                                        const std::vector<std::string>& segments) {
  std::vector<LanguageLink> links;
  for (std::string& code : translate::SupportedLanguages(ctx)) {
    std::string path = translate::PathForLang(ctx, code, segments);
    links.push_back({std::move(code), std::move(path)});
  }
  return links;
}

std::vector<LanguageLink> requestLanguageLinks(const context::Context& ctx) {
  return languageLinks(ctx, split(templer::Path(ctx)));
}

// The site's header carries an id for boosted answers to replace it, and its language links load
// the whole document, whose html element and head are in the other language.
enum class HeaderKind { kSample, kSite, kSiteUpdate };

// links: the language links when they are known already; otherwise those of the request path,
// made after the home link.
void header(const context::Context& ctx, html::Out& out, const std::vector<LanguageLink>* links,
            HeaderKind kind) {
  constexpr std::string_view kClass =
      "fixed z-50 mix-blend-difference p-1 w-full flex justify-between items-start";
  if (kind == HeaderKind::kSample) {
    out.Open("header", {{"class", kClass}});
  } else if (kind == HeaderKind::kSite) {
    out.Open("header", {{"id", kHeaderId}, {"class", kClass}});
  } else {
    out.Open("header", {{"id", kHeaderId}, {"hx-swap-oob", "true"}, {"class", kClass}});
  }
  std::string home = "/" + translate::Path(ctx, {""});
  out.Open("a", {{"class", "text-white text-2xl"}, html::LinkAttr("href", home)});
  out.Text("Tavelin");
  out.Close("a");
  out.Open("nav", {{"class", "flex gap-2 p-2"}});
  std::vector<LanguageLink> own;
  if (links == nullptr) {
    own = requestLanguageLinks(ctx);
    links = &own;
  }
  for (const LanguageLink& link : *links) {
    std::string href = "/" + link.path;
    if (kind == HeaderKind::kSample) {
      out.Open("a", {html::LinkAttr("href", href),
                     {"hreflang", link.code},
                     html::BareAttr("data-no-translate"),
                     {"class", "text-white hover:underline uppercase"}});
    } else {
      out.Open("a", {html::LinkAttr("href", href),
                     {"hreflang", link.code},
                     html::BareAttr("data-no-translate"),
                     {"class", "text-white hover:underline uppercase"},
                     {"hx-boost", "false"}});
    }
    out.Text(link.code);
    out.Close("a");
  }
  out.Close("nav");
  out.Close("header");
}

std::string absolute(std::string_view origin, std::string_view path) {
  return std::string(origin) + http::EscapePath("/" + std::string(path));
}

// The page's addresses for crawlers: canonical in its own language, one per language, and the
// address without a language, which sends each visitor to their own.
void addresses(const context::Context& ctx, html::Out& out, const std::vector<LanguageLink>& links,
               const std::vector<std::string>& segments, std::string_view origin) {
  std::string language = translate::Language(ctx);
  for (const LanguageLink& link : links) {
    if (link.code == language) {
      out.Open("link", {{"rel", "canonical"}, {"href", absolute(origin, link.path)}});
    }
  }
  for (const LanguageLink& link : links) {
    out.Open(
        "link",
        {{"rel", "alternate"}, {"hreflang", link.code}, {"href", absolute(origin, link.path)}});
  }
  std::string unprefixed;
  for (const std::string& segment : segments) {
    if (segment.empty()) continue;
    if (!unprefixed.empty()) unprefixed += '/';
    unprefixed += segment;
  }
  out.Open(
      "link",
      {{"rel", "alternate"}, {"hreflang", "x-default"}, {"href", absolute(origin, unprefixed)}});
}

void siteHead(const context::Context& ctx, html::Out& out, const Head& page,
              const std::vector<LanguageLink>& links) {
  out.Open("head");
  out.Open("meta", {{"charset", "UTF-8"}});
  out.Open("meta", {{"name", "viewport"}, {"content", "width=device-width, initial-scale=1.0"}});
  out.Open("title");
  out.Text(page.title);
  out.Close("title");
  if (!page.description.empty()) {
    out.Open("meta", {{"name", "description"}, {"content", page.description}});
  }
  if (page.segments) {
    addresses(ctx, out, links, *page.segments, page.origin);
  } else {
    out.Open("meta", {{"name", "robots"}, {"content", "noindex"}});
  }
  out.Open("meta", {{"name", "htmx-config"}, {"content", kHtmxConfig}});
  // The files' addresses change with their bytes, so that a browser may keep them for ever.
  out.Open("link",
           {{"rel", "icon"}, {"type", "image/png"}, {"href", web::MarkedAddress("/favicon.png")}});
  out.Open("link", {{"fetchpriority", "high"},
                    {"href", web::MarkedAddress("/css/output.css")},
                    {"rel", "stylesheet"}});
  out.Open("script", {{"fetchpriority", "low"}, {"src", web::MarkedAddress("/js/htmx.min.js")}});
  out.Close("script");
  out.Open("script", {{"fetchpriority", "low"}, {"src", web::MarkedAddress(kSitePreloadSrc)}});
  out.Close("script");
  out.Close("head");
}

// The document around children, with the head written by write_head.
template <typename WriteHead>
Error document(html::RenderContext& ctx, html::Out& out, const WriteHead& write_head,
               const std::vector<LanguageLink>* links, HeaderKind kind) {
  html::Component children = ctx.TakeChildren();
  out.Raw("<!doctype html>");
  out.Open("html", {{"lang", translate::Language(ctx.Request())}});
  write_head();
  out.Open("body", {{"class", "bg-black dark"},
                    {"hx-boost", "true"},
                    {"hx-target", "main"},
                    {"hx-ext", "preload"}});
  header(ctx.Request(), out, links, kind);
  out.Open("main", {{"class", "text-white"}});
  if (Error err = children.Render(ctx, out)) return err;
  out.Close("main");
  out.Close("body");
  out.Close("html");
  return out.Err();
}

}  // namespace

html::Component Base(std::string title) {
  return html::NewComponent([title = std::move(title)](html::RenderContext& ctx, html::Out& out) {
    return document(
        ctx, out, [&] { head(out, title); }, nullptr, HeaderKind::kSample);
  });
}

html::Component SiteBase(Head page) {
  return html::NewComponent([page = std::move(page)](html::RenderContext& ctx, html::Out& out) {
    std::vector<LanguageLink> links = page.segments ? languageLinks(ctx.Request(), *page.segments)
                                                    : requestLanguageLinks(ctx.Request());
    return document(
        ctx, out, [&] { siteHead(ctx.Request(), out, page, links); }, &links, HeaderKind::kSite);
  });
}

html::Component SiteHeaderUpdate(std::string title) {
  return html::NewComponent([title = std::move(title)](html::RenderContext& ctx, html::Out& out) {
    html::Component children = ctx.TakeChildren();
    out.Open("title");
    out.Text(title);
    out.Close("title");
    header(ctx.Request(), out, nullptr, HeaderKind::kSiteUpdate);
    if (Error err = children.Render(ctx, out)) return err;
    return out.Err();
  });
}

}  // namespace tavelin::layouts

#include "web/layouts/base.h"

#include <algorithm>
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

struct FrameTexts {
  std::string_view skip, feed, languages, links;
};

const FrameTexts& frameTexts(std::string_view language) {
  static constexpr FrameTexts kGerman{"Zum Inhalt springen", "Feed (Atom)", "Sprachen",
                                      "Weitere Links"};
  static constexpr FrameTexts kEnglish{"Skip to content", "Feed (Atom)", "Languages", "More links"};
  return language == "en" ? kEnglish : kGerman;
}

// links: the language links when they are known already; otherwise those of the request path,
// made after the home link. The site's own header marks the current language and sits on a band
// of its own, so that its text stays readable over any cover.
void header(const context::Context& ctx, html::Out& out, const std::vector<LanguageLink>* links,
            HeaderKind kind, std::string_view name = "Tavelin") {
  constexpr std::string_view kClass =
      "fixed z-50 mix-blend-difference p-1 w-full flex justify-between items-start";
  constexpr std::string_view kSiteClass = "site-header fixed z-50 p-1 w-full flex justify-between";
  if (kind == HeaderKind::kSample) {
    out.Open("header", {{"class", kClass}});
  } else if (kind == HeaderKind::kSite) {
    out.Open("header", {{"id", kHeaderId}, {"class", kSiteClass}});
  } else {
    out.Open("header", {{"id", kHeaderId}, {"hx-swap-oob", "true"}, {"class", kSiteClass}});
  }
  std::string home = "/" + translate::Path(ctx, {""});
  out.Open("a", {{"class", "text-white text-2xl"}, html::LinkAttr("href", home)});
  out.Text(name);
  out.Close("a");
  std::string current = translate::Language(ctx);
  if (kind == HeaderKind::kSample) {
    out.Open("nav", {{"class", "flex gap-2 p-2"}});
  } else {
    out.Open("nav", {{"aria-label", frameTexts(current).languages}, {"class", "flex gap-2 p-2"}});
  }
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
    } else if (link.code == current) {
      out.Open("a", {html::LinkAttr("href", href),
                     {"hreflang", link.code},
                     {"aria-current", "page"},
                     html::BareAttr("data-no-translate"),
                     {"class", "language-current text-white hover:underline uppercase"},
                     {"hx-boost", "false"}});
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

bool named(const std::vector<std::string>& languages, std::string_view code) {
  return languages.empty() ||
         std::find(languages.begin(), languages.end(), code) != languages.end();
}

// The address that stands for the page: its own in the request's language, or, for a page with no
// text in that language, the first one that has its text.
std::string canonicalOf(const context::Context& ctx, const std::vector<LanguageLink>& links,
                        const Head& page) {
  std::string language = translate::Language(ctx);
  if (!named(page.languages, language)) language = page.languages.front();
  for (const LanguageLink& link : links) {
    if (link.code == language) return absolute(page.origin, link.path);
  }
  return absolute(page.origin, "");
}

// The page's addresses for crawlers: canonical, one per language that has its text, and the
// address without a language, which sends each visitor to their own.
void addresses(const context::Context& ctx, html::Out& out, const std::vector<LanguageLink>& links,
               const Head& page) {
  out.Open("link", {{"rel", "canonical"}, {"href", canonicalOf(ctx, links, page)}});
  for (const LanguageLink& link : links) {
    if (!named(page.languages, link.code)) continue;
    out.Open("link", {{"rel", "alternate"},
                      {"hreflang", link.code},
                      {"href", absolute(page.origin, link.path)}});
  }
  std::string unprefixed;
  for (const std::string& segment : *page.segments) {
    if (segment.empty()) continue;
    if (!unprefixed.empty()) unprefixed += '/';
    unprefixed += segment;
  }
  out.Open("link", {{"rel", "alternate"},
                    {"hreflang", "x-default"},
                    {"href", absolute(page.origin, unprefixed)}});
}

std::string localeOf(std::string_view language) { return language == "en" ? "en_US" : "de_DE"; }

// What a shared link shows: Open Graph, read by most services, and the card type of the one that
// wants its own.
void previews(const context::Context& ctx, html::Out& out, const Head& page,
              const std::string& canonical) {
  std::string language = translate::Language(ctx);
  out.Open("meta", {{"property", "og:title"}, {"content", page.title}});
  if (!page.description.empty()) {
    out.Open("meta", {{"property", "og:description"}, {"content", page.description}});
  }
  out.Open("meta", {{"property", "og:type"}, {"content", page.article ? "article" : "website"}});
  out.Open("meta", {{"property", "og:url"}, {"content", canonical}});
  out.Open("meta", {{"property", "og:site_name"}, {"content", page.site.name}});
  out.Open("meta", {{"property", "og:locale"}, {"content", localeOf(language)}});
  for (const std::string& other : translate::SupportedLanguages(ctx)) {
    if (other == language || !named(page.languages, other)) continue;
    out.Open("meta", {{"property", "og:locale:alternate"}, {"content", localeOf(other)}});
  }
  if (!page.image.empty()) {
    out.Open("meta", {{"property", "og:image"}, {"content", absolute(page.origin, page.image)}});
    out.Open("meta", {{"property", "og:image:alt"}, {"content", page.title}});
  }
  if (!page.published.empty()) {
    out.Open("meta", {{"property", "article:published_time"}, {"content", page.published}});
  }
  out.Open("meta", {{"name", "twitter:card"},
                    {"content", page.image.empty() ? "summary" : "summary_large_image"}});
}

std::string feedPath(const context::Context& ctx) {
  return "/" + translate::Path(ctx, {"feed.xml"});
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
  if (!page.site.author.empty()) {
    out.Open("meta", {{"name", "author"}, {"content", page.site.author}});
  }
  if (page.segments) {
    addresses(ctx, out, links, page);
    previews(ctx, out, page, canonicalOf(ctx, links, page));
  } else {
    out.Open("meta", {{"name", "robots"}, {"content", "noindex"}});
  }
  out.Open("meta", {{"name", "htmx-config"}, {"content", kHtmxConfig}});
  // The files' addresses change with their bytes, so that a browser may keep them for ever.
  out.Open("link",
           {{"rel", "icon"}, {"type", "image/png"}, {"href", web::MarkedAddress("/favicon.png")}});
  out.Open("link", {{"rel", "alternate"},
                    {"type", "application/atom+xml"},
                    {"title", page.site.name},
                    html::LinkAttr("href", feedPath(ctx))});
  out.Open("link", {{"fetchpriority", "high"},
                    {"href", web::MarkedAddress("/css/output.css")},
                    {"rel", "stylesheet"}});
  out.Open("script", {{"fetchpriority", "low"}, {"src", web::MarkedAddress("/js/htmx.min.js")}});
  out.Close("script");
  out.Open("script", {{"fetchpriority", "low"}, {"src", web::MarkedAddress(kSitePreloadSrc)}});
  out.Close("script");
  out.Close("head");
}

// The site file's links, the feed and the author, below every page.
void footer(const context::Context& ctx, html::Out& out, const SiteFrame& site) {
  out.Open("footer", {{"class", "site-footer"}});
  out.Open("nav",
           {{"aria-label", frameTexts(translate::Language(ctx)).links}, {"class", "flex gap-2"}});
  for (const SiteFrame::Link& link : site.footer) {
    out.Open("a", {html::LinkAttr("href", link.href)});
    out.Text(link.text);
    out.Close("a");
  }
  out.Open("a", {html::LinkAttr("href", feedPath(ctx)), {"type", "application/atom+xml"}});
  out.Text(frameTexts(translate::Language(ctx)).feed);
  out.Close("a");
  out.Close("nav");
  if (!site.author.empty()) {
    out.Open("p");
    out.Text("© " + site.author);
    out.Close("p");
  }
  out.Close("footer");
}

// The site's document around children: a skip link to the content, the header, main, the footer.
Error siteDocument(html::RenderContext& ctx, html::Out& out, const Head& page,
                   const std::vector<LanguageLink>& links) {
  html::Component children = ctx.TakeChildren();
  const context::Context& request = ctx.Request();
  out.Raw("<!DOCTYPE html>");
  out.Open("html", {{"lang", translate::Language(request)}});
  siteHead(request, out, page, links);
  out.Open("body", {{"class", "bg-black dark"},
                    {"hx-boost", "true"},
                    {"hx-target", "main"},
                    {"hx-ext", "preload"}});
  out.Open("a", {{"class", "skip-link"}, {"href", "#main"}});
  out.Text(frameTexts(translate::Language(request)).skip);
  out.Close("a");
  header(request, out, &links, HeaderKind::kSite, page.site.name);
  out.Open("main", {{"id", "main"}, {"class", "text-white"}});
  if (Error err = children.Render(ctx, out)) return err;
  out.Close("main");
  footer(request, out, page.site);
  out.Close("body");
  out.Close("html");
  return out.Err();
}

// The document around children, with the head written by write_head.
template <typename WriteHead>
Error document(html::RenderContext& ctx, html::Out& out, const WriteHead& write_head) {
  html::Component children = ctx.TakeChildren();
  out.Raw("<!doctype html>");
  out.Open("html", {{"lang", translate::Language(ctx.Request())}});
  write_head();
  out.Open("body", {{"class", "bg-black dark"},
                    {"hx-boost", "true"},
                    {"hx-target", "main"},
                    {"hx-ext", "preload"}});
  header(ctx.Request(), out, nullptr, HeaderKind::kSample);
  out.Open("main", {{"class", "text-white"}});
  if (Error err = children.Render(ctx, out)) return err;
  out.Close("main");
  out.Close("body");
  out.Close("html");
  return out.Err();
}

}  // namespace

SiteFrame FrameOf(const frontmatter::Site& site) {
  SiteFrame frame;
  if (site.title) frame.name = *site.title;
  frame.author = site.author.value_or("");
  for (const frontmatter::Link& link : site.footer) frame.footer.push_back({link.text, link.href});
  return frame;
}

html::Component Base(std::string title) {
  return html::NewComponent([title = std::move(title)](html::RenderContext& ctx, html::Out& out) {
    return document(ctx, out, [&] { head(out, title); });
  });
}

html::Component SiteBase(Head page) {
  return html::NewComponent([page = std::move(page)](html::RenderContext& ctx, html::Out& out) {
    std::vector<LanguageLink> links = page.segments ? languageLinks(ctx.Request(), *page.segments)
                                                    : requestLanguageLinks(ctx.Request());
    return siteDocument(ctx, out, page, links);
  });
}

html::Component SiteHeaderUpdate(std::string title, std::string site_name) {
  return html::NewComponent([title = std::move(title), site_name = std::move(site_name)](
                                html::RenderContext& ctx, html::Out& out) {
    html::Component children = ctx.TakeChildren();
    out.Open("title");
    out.Text(title);
    out.Close("title");
    header(ctx.Request(), out, nullptr, HeaderKind::kSiteUpdate, site_name);
    if (Error err = children.Render(ctx, out)) return err;
    return out.Err();
  });
}

}  // namespace tavelin::layouts

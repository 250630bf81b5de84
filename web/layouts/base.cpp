#include "web/layouts/base.h"

#include <string_view>
#include <utility>
#include <vector>

#include "internal/components/translate/links.h"
#include "internal/templer/templer.h"

namespace tavelin::layouts {
namespace {

// jsDelivr serves the package's "jsdelivr" file, dist/preload.min.js, at the bare package
// address; scripts/assets computes the digest from that file of the npm package.
constexpr std::string_view kPreloadSrc = "https://cdn.jsdelivr.net/npm/htmx-ext-preload@2.1.2";
constexpr std::string_view kPreloadIntegrity =
    "sha384-PRIcY6hH1Y5784C76/Y8SqLyTanY9rnI3B8F3+hKZFNED55hsEqMJyqWhp95lgfk";

std::vector<std::string> split(std::string_view path) {
  std::vector<std::string> segments;
  for (size_t start = 0;;) {
    size_t slash = path.find('/', start);
    segments.emplace_back(path.substr(start, slash - start));
    if (slash == std::string_view::npos) return segments;
    start = slash + 1;
  }
}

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

void header(const context::Context& ctx, html::Out& out) {
  out.Open(
      "header",
      {{"class", "fixed z-50 mix-blend-difference p-1 w-full flex justify-between items-start"}});
  std::string home = "/" + translate::Path(ctx, {""});
  out.Open("a", {{"class", "text-white text-2xl"}, html::LinkAttr("href", home)});
  out.Text("Tavelin");
  out.Close("a");
  out.Open("nav", {{"class", "flex gap-2 p-2"}});
  std::vector<std::string> segments = split(templer::Path(ctx));
  for (const std::string& code : translate::SupportedLanguages(ctx)) {
    std::string href = "/" + translate::PathForLang(ctx, code, segments);
    out.Open("a", {html::LinkAttr("href", href),
                   {"hreflang", code},
                   html::BareAttr("data-no-translate"),
                   {"class", "text-white hover:underline uppercase"}});
    out.Text(code);
    out.Close("a");
  }
  out.Close("nav");
  out.Close("header");
}

}  // namespace

html::Component Base(std::string title) {
  return html::NewComponent([title = std::move(title)](html::RenderContext& ctx, html::Out& out) {
    html::Component children = ctx.TakeChildren();
    out.Raw("<!doctype html>");
    out.Open("html", {{"lang", translate::Language(ctx.Request())}});
    head(out, title);
    out.Open("body", {{"class", "bg-black dark"},
                      {"hx-boost", "true"},
                      {"hx-target", "main"},
                      {"hx-ext", "preload"}});
    header(ctx.Request(), out);
    out.Open("main", {{"class", "text-white"}});
    if (Error err = children.Render(ctx, out)) return err;
    out.Close("main");
    out.Close("body");
    out.Close("html");
    return out.Err();
  });
}

}  // namespace tavelin::layouts

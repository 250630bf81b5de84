#include "web/layouts/render.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/components/translate/links.h"
#include "internal/platform/log/log.h"
#include "internal/platform/urls/percent.h"
#include "web/layouts/base.h"

namespace tavelin::layouts {
namespace {

// Appends to the response body, which is held in memory until the handler returns.
class ResponseBody final : public html::Writer {
 public:
  explicit ResponseBody(http::ResponseWriter& w) : w_(w) {}
  Error Write(std::string_view bytes) override {
    w_.Write(bytes);
    return {};
  }

 private:
  http::ResponseWriter& w_;
};

// Whether the raw query names the parameter name, with or without a value. Pairs are separated
// by "&"; a pair holding ";" is malformed and ignored, and so is a key with a malformed escape.
bool hasParameter(std::string_view query, std::string_view name) {
  for (size_t start = 0; start < query.size();) {
    size_t amp = std::min(query.find('&', start), query.size());
    std::string_view pair = query.substr(start, amp - start);
    start = amp + 1;
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    std::optional<std::string> key = urls::FormDecode(pair.substr(0, pair.find('=')));
    if (key == name) return true;
  }
  return false;
}

// The render context as the ERROR line shows it.
std::string describe(const context::Context& ctx) {
  std::string language = translate::Language(ctx);
  return std::string("{language: ") + (language.empty() ? "absent" : language) +
         ", cancelled: " + (ctx.Cancelled() ? "true" : "false") + "}";
}

}  // namespace

namespace {

bool isHtmx(const http::Request& r) { return r.Header().Get("HX-Request") == "true"; }

}  // namespace

void Begin(http::ResponseWriter& w, http::Request& r) {
  log::WriteStdout(std::string("layout:  ") +
                   (hasParameter(r.URL().raw_query, "c") ? "false" : "true"));
  log::Debug("HX-Request", {{"value", r.Header().Get("HX-Request")}});
  // The sniffer would call a body that starts with a div plain text.
  w.Header().Set("Content-Type", "text/html; charset=utf-8");
}

namespace {

void renderInside(const context::Context& ctx, http::ResponseWriter& w, html::Component frame,
                  html::Component component) {
  html::RenderContext render_ctx(ctx);
  ResponseBody body(w);
  render_ctx.SetChildren(std::move(component));
  Error err = frame.Render(render_ctx, body);
  if (err) log::Error("error while rendering component", {{"err", err}, {"ctx", describe(ctx)}});
}

}  // namespace

void Render(const context::Context& ctx, http::ResponseWriter& w, http::Request& r,
            html::Component component) {
  Begin(w, r);
  if (isHtmx(r)) {
    html::RenderContext render_ctx(ctx);
    ResponseBody body(w);
    Error err = component.Render(render_ctx, body);
    if (err) log::Error("error while rendering component", {{"err", err}, {"ctx", describe(ctx)}});
    return;
  }
  renderInside(ctx, w, Base("hello"), std::move(component));
}

void RenderSite(const context::Context& ctx, http::ResponseWriter& w, http::Request& r, Head head,
                html::Component component) {
  Begin(w, r);
  html::Component frame = isHtmx(r)
                              ? SiteHeaderUpdate(std::move(head.title), std::move(head.site.name))
                              : SiteBase(std::move(head));
  renderInside(ctx, w, std::move(frame), std::move(component));
}

}  // namespace tavelin::layouts

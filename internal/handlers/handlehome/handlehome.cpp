#include "internal/handlers/handlehome/handlehome.h"

#include "web/layouts/render.h"
#include "web/pages/content_page.h"
#include "web/pages/home.h"

namespace tavelin::handlehome {

boost::asio::awaitable<void> Handler::home(http::ResponseWriter& w, http::Request& r) const {
  const context::Context& ctx = r.Context();
  Result<std::vector<page::PageHeader>> pages = co_await src_.GetPages(ctx);
  if (!pages.ok()) {
    w.WriteHeader(500);
    co_return;
  }
  layouts::Render(ctx, w, r, pages::Home(std::move(pages).value()));
}

boost::asio::awaitable<void> Handler::page(http::ResponseWriter& w, http::Request& r) const {
  const context::Context& ctx = r.Context();
  Result<page::Page> content = co_await src_.GetPage(ctx, std::string(r.PathValue("uid")));
  if (!content.ok()) {
    w.WriteHeader(500);
    co_return;
  }
  layouts::Render(ctx, w, r, pages::ContentPage(std::move(content).value()));
}

std::shared_ptr<const Handler> New(http::ServeMux& mux, pageService srv) {
  auto handler = std::make_shared<const Handler>(srv);
  mux.Handle("GET /{$}",
             [handler](http::ResponseWriter& w, http::Request& r) { return handler->home(w, r); });
  mux.Handle("GET /{uid}",
             [handler](http::ResponseWriter& w, http::Request& r) { return handler->page(w, r); });
  return handler;
}

}  // namespace tavelin::handlehome

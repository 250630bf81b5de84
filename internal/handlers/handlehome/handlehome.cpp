/*
 * Answers requests for the home page and single pages by asking the page service and handing the
 * result to a layout. New registers both routes; home and page then choose by content_. With
 * markdown they pass the request to siteHome and sitePage, which render through RenderSite with
 * their own head and answer failures with an error page, while sample content goes through Render
 * and fails with a bare 500. Requests change nothing in the handler.
 */
#include "internal/handlers/handlehome/handlehome.h"

#include "internal/components/translate/links.h"
#include "web/layouts/render.h"
#include "web/pages/content_page.h"
#include "web/pages/error_page.h"
#include "web/pages/home.h"

namespace tavelin::handlehome {
namespace {

// The site's name, the title of its home page.
constexpr const char* kSiteName = "Tavelin";

void renderError(http::ResponseWriter& w, http::Request& r, const Error& err) {
  // Is picks out the one error that means an unknown page; anything else counts as a server
  // failure. The error's own text does not reach the page, which is built from the status alone.
  int status = errors::Is(err, page::ErrNotFound) ? 404 : 500;
  w.WriteHeader(status);
  w.Header().Set("Cache-Control", "no-store");
  const context::Context& ctx = r.Context();
  layouts::Head head{.title = pages::ErrorTitle(status, translate::Language(ctx)),
                     .description = "",
                     .segments = std::nullopt};
  layouts::RenderSite(ctx, w, r, std::move(head), pages::ErrorPage(status));
}

}  // namespace

boost::asio::awaitable<void> Handler::home(http::ResponseWriter& w, http::Request& r) const {
  if (content_ == page::PageContent::kMarkdown) co_return co_await siteHome(w, r);
  const context::Context& ctx = r.Context();
  Result<std::vector<page::PageHeader>> pages = co_await src_.GetPages(ctx);
  if (!pages.ok()) {
    w.WriteHeader(500);
    co_return;
  }
  // The local variable pages does not hide the namespace here, because a name before "::" is
  // looked up among namespaces and types only. The list is moved out of the result, which must not
  // be read afterwards.
  layouts::Render(ctx, w, r, pages::Home(std::move(pages).value()));
}

boost::asio::awaitable<void> Handler::page(http::ResponseWriter& w, http::Request& r) const {
  if (content_ == page::PageContent::kMarkdown) co_return co_await sitePage(w, r);
  const context::Context& ctx = r.Context();
  Result<page::Page> content = co_await src_.GetPage(ctx, std::string(r.PathValue("uid")));
  if (!content.ok()) {
    w.WriteHeader(500);
    co_return;
  }
  layouts::Render(ctx, w, r, pages::ContentPage(std::move(content).value()));
}

boost::asio::awaitable<void> Handler::siteHome(http::ResponseWriter& w, http::Request& r) const {
  const context::Context& ctx = r.Context();
  Result<std::vector<page::PageHeader>> pages = co_await src_.GetPages(ctx);
  if (!pages.ok()) co_return renderError(w, r, pages.error());
  layouts::Head head{
      .title = kSiteName, .description = "", .segments = std::vector<std::string>{""}};
  layouts::RenderSite(ctx, w, r, std::move(head), pages::SiteHome(std::move(pages).value()));
}

boost::asio::awaitable<void> Handler::sitePage(http::ResponseWriter& w, http::Request& r) const {
  const context::Context& ctx = r.Context();
  // Kept in a string of its own because it is needed twice: for the lookup, and after it as the
  // page's segment in the head.
  std::string uid(r.PathValue("uid"));
  Result<page::Page> content = co_await src_.GetPage(ctx, uid);
  if (!content.ok()) co_return renderError(w, r, content.error());
  // The head must be filled before content is moved into Article below; in the other order title
  // and description would be read from a moved-from page.
  layouts::Head head{.title = content->Title,
                     .description = content->Description,
                     .segments = std::vector<std::string>{std::move(uid)}};
  layouts::RenderSite(ctx, w, r, std::move(head), pages::Article(std::move(content).value()));
}

std::shared_ptr<const Handler> New(http::ServeMux& mux, const page::Service& srv,
                                   page::PageContent content) {
  // Both routes share this one handler. Their lambdas hold a shared_ptr to it, so it lives as long
  // as either route does, even if the caller drops the returned pointer.
  auto handler = std::make_shared<const Handler>(srv, content);
  mux.Handle("GET /{$}",
             [handler](http::ResponseWriter& w, http::Request& r) { return handler->home(w, r); });
  mux.Handle("GET /{uid}",
             [handler](http::ResponseWriter& w, http::Request& r) { return handler->page(w, r); });
  return handler;
}

}  // namespace tavelin::handlehome

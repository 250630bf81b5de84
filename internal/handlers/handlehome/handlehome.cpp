/*
 * Serves the sample site's tile page and its article page. Both coroutines await the page service,
 * then either render the result in the sample layout or hand the error to writeFailure. They hold
 * references to the service, the writer and the request across the await, so all three must live
 * until the coroutine ends.
 */
#include "internal/handlers/handlehome/handlehome.h"

#include "internal/handlers/failure/failure.h"
#include "web/layouts/render.h"
#include "web/pages/content_page.h"
#include "web/pages/home.h"

namespace tavelin::handlehome {
namespace {

void writeFailure(http::ResponseWriter& w, http::Request& r, const Error& err) {
  // The frame argument is left at its default because a sample page's failure has no error page to
  // put it in.
  failure::Write(w, r, failure::AnswerFor(failure::Route::kSamplePage, failure::KindOf(err)));
}

boost::asio::awaitable<void> home(const page::Service& srv, http::ResponseWriter& w,
                                  http::Request& r) {
  const context::Context& ctx = r.Context();
  Result<std::vector<page::PageHeader>> pages = co_await srv.GetPages(ctx);
  if (!pages.ok()) co_return writeFailure(w, r, pages.error());
  // The list is moved into the component, so pages must not be read after this.
  layouts::Render(ctx, w, r, pages::Home(std::move(pages).value()));
}

boost::asio::awaitable<void> page(const page::Service& srv, http::ResponseWriter& w,
                                  http::Request& r) {
  const context::Context& ctx = r.Context();
  Result<page::Page> content = co_await srv.GetSamplePage(ctx, std::string(r.PathValue("uid")));
  if (!content.ok()) co_return writeFailure(w, r, content.error());
  layouts::Render(ctx, w, r, pages::ContentPage(std::move(content).value()));
}

}  // namespace

http::Handler Home(const page::Service& srv) {
  return [&srv](http::ResponseWriter& w, http::Request& r) { return home(srv, w, r); };
}

http::Handler Page(const page::Service& srv) {
  return [&srv](http::ResponseWriter& w, http::Request& r) { return page(srv, w, r); };
}

}  // namespace tavelin::handlehome

#include "internal/handlers/handlesite/handlesite.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/handlers/failure/failure.h"
#include "web/layouts/render.h"
#include "web/pages/article.h"
#include "web/pages/site_home.h"

namespace tavelin::handlesite {
namespace {

// The site's name, the title of its home page.
constexpr const char* kSiteName = "Tavelin";

void writeFailure(http::ResponseWriter& w, http::Request& r, const Error& err) {
  failure::Write(w, r, failure::AnswerFor(failure::Route::kSitePage, failure::KindOf(err)));
}

boost::asio::awaitable<void> home(const page::Service& srv, http::ResponseWriter& w,
                                  http::Request& r) {
  const context::Context& ctx = r.Context();
  Result<std::vector<page::PageHeader>> pages = co_await srv.GetPages(ctx);
  if (!pages.ok()) co_return writeFailure(w, r, pages.error());
  layouts::Head head{
      .title = kSiteName, .description = "", .segments = std::vector<std::string>{""}};
  layouts::RenderSite(ctx, w, r, std::move(head), pages::SiteHome(std::move(pages).value()));
}

boost::asio::awaitable<void> page(const page::Service& srv, http::ResponseWriter& w,
                                  http::Request& r) {
  const context::Context& ctx = r.Context();
  std::string uid(r.PathValue("uid"));
  Result<page::Page> content = co_await srv.GetPage(ctx, uid);
  if (!content.ok()) co_return writeFailure(w, r, content.error());
  layouts::Head head{.title = content->Title,
                     .description = content->Description,
                     .segments = std::vector<std::string>{std::move(uid)}};
  layouts::RenderSite(ctx, w, r, std::move(head), pages::Article(std::move(content).value()));
}

}  // namespace

http::Handler Home(const page::Service& srv) {
  return [&srv](http::ResponseWriter& w, http::Request& r) { return home(srv, w, r); };
}

http::Handler Page(const page::Service& srv) {
  return [&srv](http::ResponseWriter& w, http::Request& r) { return page(srv, w, r); };
}

}  // namespace tavelin::handlesite

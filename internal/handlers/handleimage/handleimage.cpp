#include "internal/handlers/handleimage/handleimage.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "internal/components/translate/links.h"
#include "internal/platform/log/log.h"
#include "web/layouts/render.h"
#include "web/pages/error_page.h"

namespace tavelin::handleimage {
namespace {

// The site's not-found page, as a name that is no page gets it: a hidden file is as absent.
void renderNotFound(http::ResponseWriter& w, http::Request& r) {
  constexpr int kStatus = 404;
  w.WriteHeader(kStatus);
  w.Header().Set("Cache-Control", "no-store");
  const context::Context& ctx = r.Context();
  layouts::Head head{.title = pages::ErrorTitle(kStatus, translate::Language(ctx)),
                     .description = "",
                     .segments = std::nullopt};
  layouts::RenderSite(ctx, w, r, std::move(head), pages::ErrorPage(kStatus));
}

class Handler {
 public:
  explicit Handler(const images::Service& img) : img_(img) {}

  boost::asio::awaitable<void> getImage(http::ResponseWriter& w, http::Request& r) const {
    std::string uid(r.PathValue("uid"));
    Result<images::Image> image = co_await img_.GetImage(r.Context(), uid);
    if (!image.ok()) {
      // Only a service that refuses hidden files, the site's own pages', gives this error.
      if (image.error() == images::ErrHidden) co_return renderNotFound(w, r);
      log::Error("error wile serving image", {{"err", image.error()}, {"uid", uid}});
      w.WriteHeader(500);
      co_return;
    }
    w.Header().Set("Content-Type", image->mime_type);
    w.WriteShared(std::move(image->bytes));
  }

 private:
  const images::Service& img_;
};

}  // namespace

void New(http::ServeMux& mux, const images::Service& srv) {
  auto handler = std::make_shared<const Handler>(srv);
  mux.Handle("GET /images/{uid}", [handler](http::ResponseWriter& w, http::Request& r) {
    return handler->getImage(w, r);
  });
}

}  // namespace tavelin::handleimage

/*
 * Serves images by identifier: the route takes the uid from the path, awaits the image service and
 * writes the bytes it returns.
 */
#include "internal/handlers/handleimage/handleimage.h"

#include <memory>
#include <string>

#include "internal/platform/log/log.h"

namespace tavelin::handleimage {
namespace {

class Handler {
 public:
  explicit Handler(const images::Service& img) : img_(img) {}

  boost::asio::awaitable<void> getImage(http::ResponseWriter& w, http::Request& r) const {
    std::string uid(r.PathValue("uid"));
    Result<images::Image> image = co_await img_.GetImage(r.Context(), uid);
    if (!image.ok()) {
      // The cause goes to the log only; the client sees no more than the status.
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
  // The coroutine itself holds just a plain this, so the captured shared_ptr is what keeps the
  // handler alive while the route exists.
  mux.Handle("GET /images/{uid}", [handler](http::ResponseWriter& w, http::Request& r) {
    return handler->getImage(w, r);
  });
}

}  // namespace tavelin::handleimage

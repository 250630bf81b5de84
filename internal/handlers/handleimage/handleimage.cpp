/*
 * Fetches one image from the service and writes its bytes, or sorts the error through the failure
 * table. The kind is worked out once and decides both whether a log line is written and which
 * answer is sent.
 */
#include "internal/handlers/handleimage/handleimage.h"

#include <string>
#include <utility>

#include "internal/handlers/failure/failure.h"
#include "internal/platform/log/log.h"

namespace tavelin::handleimage {
namespace {

boost::asio::awaitable<void> image(const images::Service& srv, http::ResponseWriter& w,
                                   http::Request& r) {
  // An own copy of the identifier, since the log line after the await still needs it.
  std::string uid(r.PathValue("uid"));
  Result<images::Image> image = co_await srv.GetImage(r.Context(), uid);
  if (!image.ok()) {
    failure::Kind kind = failure::KindOf(image.error());
    // A refused file is as absent as one that was never there: nothing to tell the log.
    if (kind != failure::Kind::kRefused) {
      log::Error("error wile serving image", {{"err", image.error()}, {"uid", uid}});
    }
    co_return failure::Write(w, r, failure::AnswerFor(failure::Route::kImage, kind));
  }
  w.Header().Set("Content-Type", image->mime_type);
  // The image gives up its hold on the bytes here, so this comes last.
  w.WriteShared(std::move(image->bytes));
}

}  // namespace

http::Handler Image(const images::Service& srv) {
  return [&srv](http::ResponseWriter& w, http::Request& r) { return image(srv, w, r); };
}

}  // namespace tavelin::handleimage

/*
 * Turns a service's error into a visitor's answer in three steps: KindOf sorts the error,
 * AnswerFor looks up the status and body for the route, and Write sends them. The steps share no
 * state, so a handler can use the kind for its own decisions, such as logging, before it writes.
 */
#include "internal/handlers/failure/failure.h"

#include <optional>
#include <utility>

#include "internal/components/images/service.h"
#include "internal/components/page/page.h"
#include "internal/components/translate/links.h"
#include "internal/filesystem/store_error.h"
#include "internal/filesystem/webdav_client.h"
#include "web/layouts/render.h"
#include "web/pages/error_page.h"

namespace tavelin::failure {
namespace {

// The status the share answered with, when err is a store step that failed on one.
std::optional<int> shareStatus(const Error& err) {
  const auto* step = errors::As<filesystem::StoreError>(err);
  if (step == nullptr) return std::nullopt;
  // The status sits in the store step's cause, so two lookups are needed; a step that failed
  // without one yields nullopt.
  const auto* status = errors::As<filesystem::HttpStatusError>(step->Cause());
  if (status == nullptr) return std::nullopt;
  return status->Status();
}

}  // namespace

Kind KindOf(const Error& err) {
  if (errors::Is(err, page::ErrNotFound)) return Kind::kNotFound;
  if (errors::Is(err, images::ErrHidden)) return Kind::kRefused;
  if (errors::Is(err, filesystem::ErrOutsideShare)) return Kind::kBadRequest;
  // Specific errors are tested first; whatever is left and did not come from the store is
  // internal.
  if (errors::As<filesystem::StoreError>(err) == nullptr) return Kind::kInternal;
  std::optional<int> status = shareStatus(err);
  // A file the listing named that is not there, or a plain file listed as a folder.
  if (status == 404 || status == 405) return Kind::kInternal;
  // A store error without a status also ends here, since an empty optional equals neither 404 nor
  // 405.
  return Kind::kShareUnavailable;
}

Answer AnswerFor(Route route, Kind kind) {
  switch (route) {
    case Route::kSamplePage:
      // The kind plays no part for sample pages.
      return {.status = 500, .error_page = false};
    case Route::kSitePage:
      if (kind == Kind::kNotFound) return {.status = 404, .error_page = true};
      return {.status = 500, .error_page = true};
    case Route::kImage:
      if (kind == Kind::kRefused) return {.status = 404, .error_page = true};
      return {.status = 500, .error_page = false};
  }
  // Reached only by a value outside the enumerators; a new route needs its own case above.
  return {.status = 500, .error_page = false};
}

void Write(http::ResponseWriter& w, http::Request& r, Answer answer, layouts::SiteFrame frame) {
  w.WriteHeader(answer.status);
  if (!answer.error_page) return;
  w.Header().Set("Cache-Control", "no-store");
  const context::Context& ctx = r.Context();
  layouts::Head head{.title = pages::ErrorTitle(answer.status, translate::Language(ctx)),
                     .description = pages::ErrorText(answer.status, translate::Language(ctx)),
                     .segments = std::nullopt,
                     .site = std::move(frame)};
  layouts::RenderSite(ctx, w, r, std::move(head), pages::ErrorPage(answer.status));
}

}  // namespace tavelin::failure

#pragma once

#include "internal/platform/errors/errors.h"
#include "internal/platform/http/handler.h"
#include "web/layouts/base.h"

// How a failure of a service is answered: one table from what went wrong to the status and the
// page, for every route.
namespace tavelin::failure {

// What went wrong, as far as a visitor's answer is concerned.
enum class Kind {
  // No page folder under that name.
  kNotFound,
  // A file the site does not publish (a hidden name).
  kRefused,
  // An address that names nothing the site could have made.
  kBadRequest,
  // The share gave no usable answer: no answer in time, a broken one or a server error.
  kShareUnavailable,
  // Anything else: a page without a usable text, a file that went away, a cancelled request.
  kInternal,
};

Kind KindOf(const Error& err);

// The routes whose failures are answered alike.
enum class Route { kSamplePage, kSitePage, kImage };

struct Answer {
  int status;
  // The site's error page, never kept by a cache; else an empty body.
  bool error_page;
};

// The sample pages answer every failure with an empty 500; the site's own pages with the
// not-found page (404) for a name that is no page and the error page (500) for the rest; an
// image with the not-found page for a refused file and an empty 500 for the rest.
Answer AnswerFor(Route route, Kind kind);

// Writes answer; the error page in the request's language, in the site's frame.
void Write(http::ResponseWriter& w, http::Request& r, Answer answer, layouts::SiteFrame frame = {});

}  // namespace tavelin::failure

#pragma once

#include <string>

#include "internal/components/page/page.h"
#include "internal/components/variants/variants.h"
#include "internal/filesystem/mirror_state.h"
#include "internal/platform/http/handler.h"

// The markdown site's home page and content pages: the share's own texts, each in a full document
// with its own head. A name that is no page is the not-found page (404), any other failure a short
// error page (500), neither kept by any cache. A page carries an ETag and, from its content files,
// a Last-Modified; a request whose If-None-Match or If-Modified-Since it meets gets 304. Browsers
// keep a page but ask again before they show it.
namespace tavelin::handlesite {

struct Options {
  // With the state of a watcher that keeps the share's content true, each answer is rendered
  // once per version of the content and kept in the process, plain and gzipped.
  const filesystem::MirrorState* mirror = nullptr;
  // The site's public origin, in each page's addresses for crawlers.
  std::string origin;
  // With it, covers and the pictures of the text are pictures in several widths and formats,
  // whose variants are made in the background once a page is rendered.
  const variants::Service* pictures = nullptr;
};

// The home page: a tile for every page, each cover described by its page's title. srv must
// outlive the handler.
http::Handler Home(const page::Service& srv, Options options = {});
// The page named by the path value "uid". srv must outlive the handler.
http::Handler Page(const page::Service& srv, Options options = {});
// The not-found page, for any other path below a language. srv must outlive the handler.
http::Handler NotFound(const page::Service& srv);

}  // namespace tavelin::handlesite

#pragma once

#include "internal/components/page/page.h"
#include "internal/platform/http/handler.h"

// The markdown site's home page and content pages: the share's own texts, each in a full document
// with its own head. A name that is no page is the not-found page (404), any other failure a short
// error page (500), neither kept by any cache.
namespace tavelin::handlesite {

// The home page: a tile for every page, each cover described by its page's title. srv must
// outlive the handler.
http::Handler Home(const page::Service& srv);
// The page named by the path value "uid". srv must outlive the handler.
http::Handler Page(const page::Service& srv);

}  // namespace tavelin::handlesite

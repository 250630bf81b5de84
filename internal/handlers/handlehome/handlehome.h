#pragma once

#include "internal/components/page/page.h"
#include "internal/platform/http/handler.h"

// The sample site's home page and content pages. Any failure of the page service is status 500
// with an empty body and nothing logged.
namespace tavelin::handlehome {

// The home page: a tile for every page. srv must outlive the handler.
http::Handler Home(const page::Service& srv);
// The page named by the path value "uid": the same sample article for every page folder. srv must
// outlive the handler.
http::Handler Page(const page::Service& srv);

}  // namespace tavelin::handlehome

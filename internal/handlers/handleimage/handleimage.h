#pragma once

#include "internal/components/images/service.h"
#include "internal/platform/http/handler.h"

// The route that delivers the share's images under their identifiers.
namespace tavelin::handleimage {

// The image named by the path value "uid": its bytes with its content type, or status 500 with an
// empty body and an ERROR line for anything that went wrong. A hidden file that srv refuses is the
// site's not-found page (404) instead. srv must outlive the handler.
http::Handler Image(const images::Service& srv);

}  // namespace tavelin::handleimage

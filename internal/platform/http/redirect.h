#pragma once

#include <string_view>

#include "internal/platform/http/handler.h"

namespace tavelin::http {

// Answers with status code and a Location of url. A url without scheme and host is made absolute
// against the request path and cleaned (a trailing "/" kept); control bytes and bytes at or above
// 0x80 are percent-encoded. GET and HEAD get an HTML content type, GET a short link body.
void Redirect(ResponseWriter& w, const Request& r, std::string_view url, int code);

}  // namespace tavelin::http

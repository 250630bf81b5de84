#pragma once

#include <string>

#include "internal/components/page/page.h"
#include "internal/platform/http/handler.h"

// The Atom feed of the site's pages, one per language.
namespace tavelin::handlefeed {

// The feed of the request's language: the site file's name and description, and one entry per
// shown page with a text, newest first (updated, else date, else the time its text changed), each
// with its summary and its whole text, every address in it absolute under origin. A failure is
// status 500, not kept by any cache. srv must outlive the handler.
http::Handler New(const page::Service& srv, std::string origin);

}  // namespace tavelin::handlefeed

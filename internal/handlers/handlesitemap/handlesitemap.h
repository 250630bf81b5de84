#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>
#include <vector>

#include "internal/components/page/page.h"
#include "internal/platform/context/context.h"
#include "internal/platform/errors/errors.h"
#include "internal/platform/http/handler.h"

// The sitemap of the site's own pages, for crawlers.
namespace tavelin::handlesitemap {

// The pages with the languages they have and when their texts changed, for the request whose
// context is given (the page service's GetVersions for every supported language).
using PageVersionsFunc =
    std::function<boost::asio::awaitable<Result<std::vector<page::PageVersions>>>(
        const context::Context& ctx)>;

// The handler of /sitemap.xml: the home page in every one of languages and every page once per
// language it has, at its address under origin, with its addresses in the other languages and
// the time its text changed. A failure of versions is status 500, not kept by any cache.
http::Handler New(PageVersionsFunc versions, std::vector<std::string> languages,
                  std::string origin);

}  // namespace tavelin::handlesitemap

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

// The folders of the share in every supported language, for the request whose context is given
// (the page service's GetFolders).
using FoldersFunc = std::function<boost::asio::awaitable<Result<std::vector<page::SiteFolder>>>(
    const context::Context& ctx)>;

// The handler of /sitemap.xml: the home page in every one of languages and every shown page once
// per language it has a text in, at its address under origin, with its addresses in its other
// languages and the date its front matter gives (updated, else date), else the time its text
// changed. A failure of folders is status 500, not kept by any cache.
http::Handler New(FoldersFunc folders, std::vector<std::string> languages, std::string origin);

}  // namespace tavelin::handlesitemap

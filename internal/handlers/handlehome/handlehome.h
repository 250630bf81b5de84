#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "internal/components/page/page.h"
#include "internal/platform/http/mux.h"

// The home page and the content pages.
namespace tavelin::handlehome {

// Serves the home page and the content pages. With sample content any failure of the page
// service is status 500 with an empty body and nothing logged. With markdown the pages are the
// site's own, in full documents with their own head; a name that is no page is a not-found page
// (404), any other failure a short error page (500), neither kept by any cache.
class Handler {
 public:
  // src must outlive the handler.
  Handler(const page::Service& src, page::PageContent content) : src_(src), content_(content) {}

 private:
  friend std::shared_ptr<const Handler> New(http::ServeMux& mux, const page::Service& srv,
                                            page::PageContent content);

  boost::asio::awaitable<void> home(http::ResponseWriter& w, http::Request& r) const;
  boost::asio::awaitable<void> page(http::ResponseWriter& w, http::Request& r) const;
  boost::asio::awaitable<void> siteHome(http::ResponseWriter& w, http::Request& r) const;
  boost::asio::awaitable<void> sitePage(http::ResponseWriter& w, http::Request& r) const;

  const page::Service& src_;
  page::PageContent content_;
};

// Registers "GET /{$}" (the home page) and "GET /{uid}" (the page uid) on mux. srv must outlive
// the routes.
std::shared_ptr<const Handler> New(http::ServeMux& mux, const page::Service& srv,
                                   page::PageContent content = page::PageContent::kSample);

}  // namespace tavelin::handlehome

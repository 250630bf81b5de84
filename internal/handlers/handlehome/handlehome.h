#pragma once

#include <boost/asio/awaitable.hpp>
#include <concepts>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal/components/page/page.h"
#include "internal/platform/context/context.h"
#include "internal/platform/errors/errors.h"
#include "internal/platform/http/mux.h"

// The home page and the content pages.
namespace tavelin::handlehome {

template <typename Service>
concept givesPages = requires(const Service& service, context::Context ctx, std::string uid) {
  {
    service.GetPages(ctx)
    } -> std::same_as<boost::asio::awaitable<Result<std::vector<page::PageHeader>>>>;
  { service.GetPage(ctx, uid) } -> std::same_as<boost::asio::awaitable<Result<page::Page>>>;
};

// What the handlers need of the page service: a reference to anything with GetPages and
// GetPage. It owns nothing; the service must outlive it.
class pageService {
 public:
  template <givesPages Service>
  requires(!std::same_as<std::remove_cv_t<Service>, pageService>) pageService(
      const Service& service)  // NOLINT(google-explicit-constructor): any such service is one
      : service_(&service),
        pages_([](const void* s, context::Context ctx) {
          return static_cast<const Service*>(s)->GetPages(std::move(ctx));
        }),
        page_([](const void* s, context::Context ctx, std::string uid) {
          return static_cast<const Service*>(s)->GetPage(std::move(ctx), std::move(uid));
        }) {}

  boost::asio::awaitable<Result<std::vector<page::PageHeader>>> GetPages(
      context::Context ctx) const {
    return pages_(service_, std::move(ctx));
  }
  boost::asio::awaitable<Result<page::Page>> GetPage(context::Context ctx, std::string uid) const {
    return page_(service_, std::move(ctx), std::move(uid));
  }

 private:
  const void* service_;
  boost::asio::awaitable<Result<std::vector<page::PageHeader>>> (*pages_)(const void*,
                                                                          context::Context);
  boost::asio::awaitable<Result<page::Page>> (*page_)(const void*, context::Context, std::string);
};

// Serves the home page and the content pages. With sample content any failure of the page
// service is status 500 with an empty body and nothing logged. With markdown the pages are the
// site's own, in full documents with their own head; a name that is no page is a not-found page
// (404), any other failure a short error page (500), neither kept by any cache.
class Handler {
 public:
  Handler(pageService src, page::PageContent content) : src_(src), content_(content) {}

 private:
  friend std::shared_ptr<const Handler> New(http::ServeMux& mux, pageService srv,
                                            page::PageContent content);

  boost::asio::awaitable<void> home(http::ResponseWriter& w, http::Request& r) const;
  boost::asio::awaitable<void> page(http::ResponseWriter& w, http::Request& r) const;
  boost::asio::awaitable<void> siteHome(http::ResponseWriter& w, http::Request& r) const;
  boost::asio::awaitable<void> sitePage(http::ResponseWriter& w, http::Request& r) const;

  pageService src_;
  page::PageContent content_;
};

// Registers "GET /{$}" (the home page) and "GET /{uid}" (the page uid) on mux.
std::shared_ptr<const Handler> New(http::ServeMux& mux, pageService srv,
                                   page::PageContent content = page::PageContent::kSample);

}  // namespace tavelin::handlehome

#pragma once

#include <boost/asio/awaitable.hpp>
#include <concepts>
#include <string>
#include <type_traits>
#include <utility>

#include "internal/components/images/service.h"
#include "internal/platform/context/context.h"
#include "internal/platform/errors/errors.h"
#include "internal/platform/http/mux.h"

// The route that delivers the share's images under their identifiers.
namespace tavelin::handleimage {

template <typename Service>
concept givesImages = requires(Service& service, context::Context ctx, std::string uid) {
  { service.GetImage(ctx, uid) } -> std::same_as<boost::asio::awaitable<Result<images::Image>>>;
};

// What the handler needs of the image service: a reference to anything with GetImage. It owns
// nothing; the service must outlive it.
class imageService {
 public:
  template <givesImages Service>
  requires(!std::same_as<std::remove_cv_t<Service>, imageService>) imageService(
      Service& service)  // NOLINT(google-explicit-constructor): any such service is one
      : service_(const_cast<void*>(static_cast<const void*>(&service))),
        get_([](void* s, context::Context ctx, std::string uid) {
          return static_cast<Service*>(s)->GetImage(std::move(ctx), std::move(uid));
        }) {}

  boost::asio::awaitable<Result<images::Image>> GetImage(context::Context ctx,
                                                         std::string uid) const {
    return get_(service_, std::move(ctx), std::move(uid));
  }

 private:
  void* service_;
  boost::asio::awaitable<Result<images::Image>> (*get_)(void*, context::Context, std::string);
};

// Registers "GET /images/{uid}" on mux: the image's bytes with its content type, or status 500
// with an empty body and an ERROR line for anything that went wrong.
void New(http::ServeMux& mux, imageService srv);

}  // namespace tavelin::handleimage

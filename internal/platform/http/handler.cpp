/*
 * Lets a request's cancellation reach whatever its handler is waiting for, by running the handler
 * as a coroutine bound to the request's cancellation slot.
 */
#include "internal/platform/http/handler.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tavelin::http {
namespace {

namespace asio = boost::asio;

asio::awaitable<void> serveUncaught(const Handler& next, ResponseWriter& w, Request& r) {
  // A cancelled wait ends with its error, which the handler answers like any failure.
  co_await asio::this_coro::throw_if_cancelled(false);
  co_await next(w, r);
}

}  // namespace

boost::asio::awaitable<void> Done() { co_return; }

Handler Cancellable(Handler next) {
  return [next = std::move(next)](ResponseWriter& w, Request& r) -> asio::awaitable<void> {
    const auto& cancellation = r.Context().RequestCancellation();
    // Without a cancellation to listen to, next runs directly and no extra coroutine is spawned.
    if (!cancellation) co_return co_await next(w, r);
    // This coroutine waits for the spawned one, so next, w and r can be passed by reference.
    co_await asio::co_spawn(
        co_await asio::this_coro::executor, serveUncaught(next, w, r),
        asio::bind_cancellation_slot(cancellation->Slot(), asio::use_awaitable));
  };
}

}  // namespace tavelin::http

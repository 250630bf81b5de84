#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>

#include "internal/platform/http/request.h"
#include "internal/platform/http/response_writer.h"
#include "internal/platform/http/status.h"

namespace tavelin::http {

// A handler answers one request; the handler object must outlive every call it is serving.
using Handler = std::function<boost::asio::awaitable<void>(ResponseWriter&, Request&)>;
using Middleware = std::function<Handler(Handler)>;

// An awaitable that completes at once: what a handler that did all its work synchronously
// returns.
boost::asio::awaitable<void> Done();

// Runs next so that cancelling the request (its visitor gone, its time running out) cancels the
// operation next is waiting for, which then fails with its error instead of throwing.
Handler Cancellable(Handler next);

}  // namespace tavelin::http

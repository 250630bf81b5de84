#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "internal/platform/http/loop.h"
#include "internal/platform/http/server.h"

namespace tavelin::http {

// Serves one accepted connection until it ends.
boost::asio::awaitable<void> ServeConnection(Loop& loop, boost::asio::ip::tcp::socket socket,
                                             const ServerOptions& options);

}  // namespace tavelin::http

#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>
#include <utility>

namespace tavelin::support {

// Runs operation to its end on an event loop of its own and gives its value. Result has no empty
// state, so the value is taken inside a coroutine of its own.
template <typename T>
T Await(boost::asio::awaitable<T> operation) {
  boost::asio::io_context io;
  std::optional<T> result;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { result.emplace(co_await std::move(operation)); },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
  io.run();
  return std::move(*result);
}

}  // namespace tavelin::support

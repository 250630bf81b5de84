#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace tavelin::coro {

// Runs step on io to its end and gives its value; an exception that ends step is thrown here.
// io runs whatever else is queued on it meanwhile and can run again afterwards. The value is
// taken inside a coroutine of its own, so a T without an empty state needs none.
template <typename T>
T RunToEnd(boost::asio::io_context& io, boost::asio::awaitable<T> step) {
  std::exception_ptr failure;
  auto failed = [&failure](std::exception_ptr e) { failure = e; };
  io.restart();
  if constexpr (std::is_void_v<T>) {
    boost::asio::co_spawn(io, std::move(step), failed);
    io.run();
    if (failure) std::rethrow_exception(failure);
  } else {
    std::optional<T> result;
    auto run = [&]() -> boost::asio::awaitable<void> { result.emplace(co_await std::move(step)); };
    boost::asio::co_spawn(io, run(), failed);
    io.run();
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
  }
}

// The same on an event loop of its own, which ends with the call.
template <typename T>
T RunToEnd(boost::asio::awaitable<T> step) {
  boost::asio::io_context io;
  return RunToEnd(io, std::move(step));
}

}  // namespace tavelin::coro

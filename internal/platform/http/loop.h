#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <memory>

#include "internal/platform/http/request.h"

// The event loops' housekeeping: the connections each loop holds, their deadlines, draining and
// closing them, and giving memory back.
namespace tavelin::http {

using Clock = std::chrono::steady_clock;

// One open connection, listed with its deadline so that its loop's ticker can cut it. The list is
// intrusive so that an idle connection costs no allocation beyond its coroutine.
struct Connection {
  explicit Connection(boost::asio::ip::tcp::socket s) : socket(std::move(s)) {}
  boost::asio::ip::tcp::socket socket;
  Clock::time_point deadline;
  // The request being served, whose context is cancelled when the connection is cut, when its
  // visitor has gone, or at cancel_at, so that it still has time to answer.
  const Request* request = nullptr;
  Clock::time_point cancel_at;
  // Waiting for a request, with nothing of one received yet.
  bool idle = false;
  Connection* prev = nullptr;
  Connection* next = nullptr;
};

// One event loop with its own listening socket; everything on it runs on one thread.
struct Loop {
  // The coroutines still suspended on the loop are destroyed with it while the list they are in
  // still exists.
  ~Loop() { acceptor.reset(); }

  // A socket is only ever touched by its own loop's thread, so its operations need no lock; work
  // may still be posted to the loop from other threads.
  std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor;
  Connection* connections = nullptr;
  // Written by the loop's thread only; read by any.
  std::atomic<std::size_t> open{0};
  // The most connections open since memory was last given back to the system.
  std::size_t peak = 0;
  // Descriptor states made ahead of the connections that will take them.
  std::size_t reserved_states = 0;
  // Connections end after the request they are serving.
  bool draining = false;
  // Declared last, so destroyed first.
  boost::asio::io_context io{BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO};

  void Link(Connection& c);
  void Unlink(Connection& c);
};

// Closes the loop's listening socket, makes every connection end after its current request and
// closes those that wait for one with nothing received.
void BeginDrain(Loop& loop);

// Closes the loop's listening socket and every connection, cancelling their requests.
void CloseAll(Loop& loop);

// Makes sure a connection about to open finds the state its descriptor needs already made, so
// that such states, which the loop keeps for reuse once made, lie apart from connections' frames.
void ReserveDescriptorState(Loop& loop);

// Cuts the connections whose deadline passed and cancels the requests whose visitor has gone or
// whose time is running out, a few times a second; gives freed memory back to the system after
// many connections closed.
boost::asio::awaitable<void> Tick(Loop& loop);

}  // namespace tavelin::http

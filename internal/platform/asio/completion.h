#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <utility>

namespace tavelin::coro {

// The completion handler of an operation that ends later, held until its result is known.
// Complete runs the handler on the handler's own executor and never inline, so that whoever
// completes it (another thread, or a read loop the waiter would enter again) goes on
// undisturbed; until then the waiter's loop does not run out of work.
template <typename T>
class Completion {
 public:
  // Holds nothing: Complete must not be called.
  Completion() = default;
  template <typename Handler>
  explicit Completion(Handler handler)
      : executor_(boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                      boost::asio::execution::outstanding_work.tracked)),
        handler_(std::move(handler)) {}

  Completion(Completion&&) noexcept = default;
  // Not the handler's own move assignment: Boost 1.81's wraps the handler in itself, without end.
  Completion& operator=(Completion&& other) noexcept {
    executor_ = std::exchange(other.executor_, nullptr);
    handler_ = nullptr;
    handler_.swap(other.handler_);
    return *this;
  }

  explicit operator bool() const { return static_cast<bool>(handler_); }

  // Where the waiter's cancellation arrives; unconnected when it cannot be cancelled.
  boost::asio::cancellation_slot CancellationSlot() const {
    return handler_ ? handler_.get_cancellation_slot() : boost::asio::cancellation_slot();
  }

  // Once at most.
  void Complete(T result) {
    // The executor that keeps the loop at work goes with this call, once the handler is queued.
    boost::asio::any_io_executor executor = std::exchange(executor_, nullptr);
    boost::asio::post(executor,
                      [handler = std::move(handler_), result = std::move(result)]() mutable {
                        std::move(handler)(std::move(result));
                      });
  }

 private:
  boost::asio::any_io_executor executor_;  // tracks outstanding work
  boost::asio::any_completion_handler<void(T)> handler_;
};

}  // namespace tavelin::coro

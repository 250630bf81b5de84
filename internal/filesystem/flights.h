#pragma once

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/platform/context/context.h"
#include "internal/platform/errors/errors.h"

// Calls of one kind that overlap for the same key share one call: the first caller makes it,
// those who come while it is under way wait for its result, errors included, each on its own
// executor. Nothing is kept once a call has ended.
namespace tavelin::filesystem::flights {

namespace detail {

// A waiting coroutine's handler, behind an interface so that the call it waits for, on whichever
// thread it ends, can complete any kind of it.
template <typename T>
class Waiter {
 public:
  virtual ~Waiter() = default;
  virtual void Complete(std::shared_ptr<const Result<T>> result) = 0;
  std::uint64_t id = 0;
};

template <typename T, typename Handler>
class HandlerWaiter final : public Waiter<T> {
 public:
  explicit HandlerWaiter(Handler handler)
      : handler_(std::move(handler)),
        work_(boost::asio::make_work_guard(boost::asio::get_associated_executor(handler_))) {}

  // The waiter's own copy of the result is made on its own executor.
  void Complete(std::shared_ptr<const Result<T>> result) override {
    boost::asio::post(work_.get_executor(), [handler = std::move(handler_), result]() mutable {
      std::move(handler)(Result<T>(*result));
    });
    work_.reset();
  }

 private:
  Handler handler_;
  boost::asio::executor_work_guard<boost::asio::associated_executor_t<Handler>> work_;
};

// One call under way and the callers waiting for it. A waiter whose own operation is cancelled
// stops waiting at once, with context::ErrCancelled.
template <typename T>
class Flight : public std::enable_shared_from_this<Flight<T>> {
 public:
  boost::asio::awaitable<Result<T>> Wait() {
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(Result<T>)>(
        [this](auto handler) {
          using Handler = decltype(handler);
          auto slot = boost::asio::get_associated_cancellation_slot(handler);
          auto waiter = std::make_unique<HandlerWaiter<T, Handler>>(std::move(handler));
          std::unique_lock lock(mutex_);
          if (result_) {
            lock.unlock();
            waiter->Complete(result_);
            return;
          }
          waiter->id = ++last_waiter_;
          if (slot.is_connected()) {
            // The slot may outlive the wait; the flight stays until then.
            slot.assign(
                [flight = this->shared_from_this(), id = waiter->id](auto) { flight->leave(id); });
          }
          waiters_.push_back(std::move(waiter));
        },
        boost::asio::use_awaitable);
  }

  void Finish(std::shared_ptr<const Result<T>> result) {
    std::vector<std::unique_ptr<Waiter<T>>> waiters;
    {
      std::lock_guard lock(mutex_);
      result_ = result;
      waiters.swap(waiters_);
    }
    for (auto& waiter : waiters) waiter->Complete(result);
  }

 private:
  void leave(std::uint64_t id) {
    std::unique_ptr<Waiter<T>> gone;
    {
      std::lock_guard lock(mutex_);
      for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
        if ((*it)->id != id) continue;
        gone = std::move(*it);
        waiters_.erase(it);
        break;
      }
    }
    if (gone) gone->Complete(std::make_shared<const Result<T>>(context::ErrCancelled));
  }

  std::mutex mutex_;
  std::shared_ptr<const Result<T>> result_;
  std::vector<std::unique_ptr<Waiter<T>>> waiters_;
  std::uint64_t last_waiter_ = 0;
};

inline boost::asio::awaitable<bool> cancelledHere() {
  boost::asio::cancellation_state state = co_await boost::asio::this_coro::cancellation_state;
  co_return state.cancelled() != boost::asio::cancellation_type::none;
}

}  // namespace detail

// The calls of one kind under way, by key.
template <typename T>
class Table {
 public:
  // call(key) makes the call when no other is under way for key. When the one under way gives up
  // because its own caller was cancelled, those waiting make the call again rather than share
  // that.
  template <typename Call>
  boost::asio::awaitable<Result<T>> Do(std::string key, Call call) {
    for (;;) {
      auto [flight, leads] = join(key);
      if (leads) co_return co_await lead(std::move(key), call);
      Result<T> result = co_await flight->Wait();
      if (!errors::Is(result.error(), context::ErrCancelled) || co_await detail::cancelledHere()) {
        co_return result;
      }
    }
  }

 private:
  template <typename Call>
  boost::asio::awaitable<Result<T>> lead(std::string key, Call& call) {
    std::optional<Result<T>> result;
    try {
      result.emplace(co_await call(key));
    } catch (...) {
      // The waiters still get an answer; the exception goes on to the caller alone.
      static_cast<void>(end(key, errors::New("store call failed")));
      throw;
    }
    co_return end(key, std::move(*result));
  }

  // The flight to wait for, or none and true for the caller who is to make the call. The flight
  // is made by the first caller who joins, so that a call nobody joins costs none.
  std::pair<std::shared_ptr<detail::Flight<T>>, bool> join(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto [entry, made] = flights_.try_emplace(key);
    if (made) return {nullptr, true};
    if (!entry->second) entry->second = std::make_shared<detail::Flight<T>>();
    return {entry->second, false};
  }

  // Gives the result to those who joined, each a copy of its own, and back to the caller; one
  // coming after this starts a call of its own.
  Result<T> end(const std::string& key, Result<T> result) {
    std::shared_ptr<detail::Flight<T>> flight;
    {
      std::lock_guard lock(mutex_);
      auto entry = flights_.find(key);
      flight = std::move(entry->second);
      flights_.erase(entry);
    }
    if (!flight) return result;
    auto shared = std::make_shared<const Result<T>>(std::move(result));
    flight->Finish(shared);
    return *shared;
  }

  std::mutex mutex_;
  // A key is here while its call is under way; its flight once someone joined it.
  std::unordered_map<std::string, std::shared_ptr<detail::Flight<T>>> flights_;
};

}  // namespace tavelin::filesystem::flights

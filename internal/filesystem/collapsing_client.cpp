#include "internal/filesystem/collapsing_client.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

namespace tavelin::filesystem {
namespace {

namespace asio = boost::asio;

// A waiting coroutine's handler, behind an interface so that the call it waits for, on whichever
// thread it ends, can complete any kind of it.
template <typename T>
class Waiter {
 public:
  virtual ~Waiter() = default;
  virtual void Complete(std::shared_ptr<const Result<T>> result) = 0;
};

template <typename T, typename Handler>
class HandlerWaiter final : public Waiter<T> {
 public:
  explicit HandlerWaiter(Handler handler)
      : handler_(std::move(handler)),
        work_(asio::make_work_guard(asio::get_associated_executor(handler_))) {}

  // The waiter's own copy of the result is made on its own executor.
  void Complete(std::shared_ptr<const Result<T>> result) override {
    asio::post(work_.get_executor(), [handler = std::move(handler_), result]() mutable {
      std::move(handler)(Result<T>(*result));
    });
    work_.reset();
  }

 private:
  Handler handler_;
  asio::executor_work_guard<asio::associated_executor_t<Handler>> work_;
};

// One call under way and the callers waiting for it.
template <typename T>
class Flight {
 public:
  asio::awaitable<Result<T>> Wait() {
    return asio::async_initiate<const asio::use_awaitable_t<>, void(Result<T>)>(
        [this](auto handler) {
          using Handler = decltype(handler);
          auto waiter = std::make_unique<HandlerWaiter<T, Handler>>(std::move(handler));
          std::unique_lock lock(mutex_);
          if (result_) {
            lock.unlock();
            waiter->Complete(result_);
            return;
          }
          waiters_.push_back(std::move(waiter));
        },
        asio::use_awaitable);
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

  // Callers that found the call under way; guarded by the table's lock.
  int joined = 0;

 private:
  std::mutex mutex_;
  std::shared_ptr<const Result<T>> result_;
  std::vector<std::unique_ptr<Waiter<T>>> waiters_;
};

// The calls of one operation under way, by path.
template <typename T>
class FlightTable {
 public:
  template <typename Call>
  asio::awaitable<Result<T>> Do(std::string path, Call call) {
    auto [flight, leads] = join(path);
    if (!leads) co_return co_await flight->Wait();
    std::optional<Result<T>> result;
    try {
      result.emplace(co_await call(path));
    } catch (...) {
      // The waiters still get an answer; the exception goes on to the caller alone.
      static_cast<void>(end(path, *flight, errors::New("store call failed")));
      throw;
    }
    co_return end(path, *flight, std::move(*result));
  }

 private:
  std::pair<std::shared_ptr<Flight<T>>, bool> join(const std::string& path) {
    std::lock_guard lock(mutex_);
    std::shared_ptr<Flight<T>>& slot = flights_[path];
    if (slot) {
      ++slot->joined;
      return {slot, false};
    }
    slot = std::make_shared<Flight<T>>();
    return {slot, true};
  }

  // Gives the result to those who joined, each a copy of its own, and back to the caller; one
  // coming after this starts a call of its own.
  Result<T> end(const std::string& path, Flight<T>& flight, Result<T> result) {
    int joined = 0;
    {
      std::lock_guard lock(mutex_);
      joined = flight.joined;
      flights_.erase(path);
    }
    if (joined == 0) return result;
    auto shared = std::make_shared<const Result<T>>(std::move(result));
    flight.Finish(shared);
    return *shared;
  }

  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<Flight<T>>> flights_;
};

}  // namespace

struct CollapsingClient::Flights {
  FlightTable<std::shared_ptr<std::string>> reads;
  FlightTable<std::vector<FileInfoPtr>> listings;
  FlightTable<FileInfoPtr> lookups;
};

CollapsingClient::CollapsingClient(FS& impl) : impl_(impl), flights_(std::make_unique<Flights>()) {}

CollapsingClient::~CollapsingClient() = default;

asio::awaitable<Result<std::string>> CollapsingClient::Read(std::string path) {
  Result<std::shared_ptr<std::string>> bytes = co_await read(std::move(path));
  if (!bytes.ok()) co_return bytes.error();
  // Held by nobody else, the bytes are taken over.
  if (bytes->use_count() == 1) co_return std::move(*bytes.value());
  co_return *bytes.value();
}

asio::awaitable<Result<std::shared_ptr<const std::string>>> CollapsingClient::ReadShared(
    std::string path) {
  Result<std::shared_ptr<std::string>> bytes = co_await read(std::move(path));
  if (!bytes.ok()) co_return bytes.error();
  co_return std::shared_ptr<const std::string>(std::move(bytes).value());
}

asio::awaitable<Result<std::shared_ptr<std::string>>> CollapsingClient::read(std::string path) {
  return flights_->reads.Do(
      std::move(path),
      [this](std::string p) -> asio::awaitable<Result<std::shared_ptr<std::string>>> {
        Result<std::string> bytes = co_await impl_.Read(std::move(p));
        if (!bytes.ok()) co_return bytes.error();
        co_return std::make_shared<std::string>(std::move(bytes).value());
      });
}

asio::awaitable<Result<std::vector<FileInfoPtr>>> CollapsingClient::ReadDir(std::string path) {
  return flights_->listings.Do(std::move(path), [this](std::string p) { return impl_.ReadDir(p); });
}

asio::awaitable<Result<FileInfoPtr>> CollapsingClient::Stat(std::string path) {
  return flights_->lookups.Do(std::move(path), [this](std::string p) { return impl_.Stat(p); });
}

}  // namespace tavelin::filesystem

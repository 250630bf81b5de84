/*
 * Probes the stores in rounds on one thread with its own io_context, and keeps the resulting
 * states for readers on other threads. The constructor spawns the round loop before the thread
 * calls run(), which would return at once without work. Each round awaits the share, then the
 * cache if there is one, and notes the outcomes under the mutex that Share and Cache take.
 */
#include "internal/probe/prober.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>
#include <string>
#include <thread>
#include <variant>

namespace tavelin::probe {
namespace {

namespace asio = boost::asio;

// probe's outcome, or a failure once limit has passed without one.
asio::awaitable<Error> within(const Prober::Probe& probe, std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  // The first to finish cancels the other; index 1 means the timer won.
  std::variant<Error, std::monostate> first =
      co_await (probe() || timer.async_wait(asio::use_awaitable));
  if (first.index() == 1) {
    co_return errors::New("no answer within " + std::to_string(limit.count()) + "ms");
  }
  co_return std::get<0>(std::move(first));
}

}  // namespace

struct Prober::Impl {
  explicit Impl(Options o) : options(std::move(o)) {}

  asio::awaitable<void> rounds() {
    asio::steady_timer pause(io);
    for (;;) {
      Error share = co_await within(options.share, options.limit);
      // Not a conditional expression: g++ 12 destroys the temporary of a co_await in one twice.
      Error cache;
      if (options.cache) cache = co_await within(options.cache, options.limit);
      {
        // Taken only after the awaits, so readers do not wait for a slow probe.
        std::lock_guard lock(mutex);
        share_state.Note(share);
        if (options.cache) cache_state.Note(cache);
      }
      // Counted from the end of the probes: with a 2 s interval and 1 s of probing, rounds start 3
      // s apart.
      pause.expires_after(options.interval);
      co_await pause.async_wait(asio::use_awaitable);
    }
  }

  Options options;
  asio::io_context io;
  mutable std::mutex mutex;
  Hysteresis share_state;
  Hysteresis cache_state;
  std::thread thread;
};

Prober::Prober(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {
  asio::co_spawn(impl_->io, impl_->rounds(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

Prober::~Prober() {
  // The thread uses impl_, so it must be joined before impl_ is destroyed.
  impl_->io.stop();
  impl_->thread.join();
}

StoreState Prober::Share() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->share_state.State();
}

std::optional<StoreState> Prober::Cache() const {
  if (!impl_->options.cache) return std::nullopt;
  std::lock_guard lock(impl_->mutex);
  return impl_->cache_state.State();
}

}  // namespace tavelin::probe

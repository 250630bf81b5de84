/*
 * Runs a prober on probes that answer, refuse or hang as the test wants, and checks the states it
 * reports. No test starts a probe itself: the prober repeats them on its own at an interval of
 * 1ms, so an expected change is awaited with eventually instead of being read at once.
 */
#include "internal/probe/prober.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <thread>

namespace tavelin::probe {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Health = StoreState::Health;

// Whether check holds within a few seconds.
bool eventually(const std::function<bool()>& check) {
  for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(2ms)) {
    if (check()) return true;
  }
  // One last look, for a change that came during the final sleep.
  return check();
}

Prober::Probe answering(const std::atomic<bool>& up) {
  // The flag is read anew by each probe, so flipping it changes later answers. It must outlive the
  // prober, which is why the tests declare flags first.
  return [&up]() -> asio::awaitable<Error> { co_return up ? Error() : errors::New("refused"); };
}

// A probe that never answers by itself.
asio::awaitable<Error> silent() {
  asio::steady_timer forever(co_await asio::this_coro::executor, 1h);
  co_await forever.async_wait(asio::use_awaitable);
  co_return Error();
}

TEST(Prober, FollowsItsProbesWithoutAnyoneAsking) {
  std::atomic<bool> share_up{true};
  std::atomic<bool> cache_up{true};
  Prober prober({.share = answering(share_up), .cache = answering(cache_up), .interval = 1ms});
  ASSERT_TRUE(eventually([&] { return prober.Share().health == Health::kUp; }));
  ASSERT_TRUE(eventually([&] { return prober.Cache()->health == Health::kUp; }));
  cache_up = false;
  // Only the cache was switched off, so the share must stay up: the two states are kept apart.
  ASSERT_TRUE(eventually([&] { return prober.Cache()->health == Health::kDown; }));
  EXPECT_EQ(prober.Cache()->error, "refused");
  EXPECT_EQ(prober.Share().health, Health::kUp);
  share_up = false;
  cache_up = true;
  ASSERT_TRUE(eventually([&] { return prober.Share().health == Health::kDown; }));
  ASSERT_TRUE(eventually([&] { return prober.Cache()->health == Health::kUp; }));
  share_up = true;
  EXPECT_TRUE(eventually([&] { return prober.Share().health == Health::kUp; }));
}

TEST(Prober, AProbePastItsLimitFailsAndNoCacheIsNoState) {
  // The limit of 20ms runs out long before the probe's timer of one hour. With no cache probe
  // given, Cache() is nullopt and not an unknown state.
  Prober prober({.share = silent, .interval = 1ms, .limit = 20ms});
  ASSERT_TRUE(eventually([&] { return prober.Share().health == Health::kDown; }));
  EXPECT_EQ(prober.Share().error, "no answer within 20ms");
  EXPECT_EQ(prober.Cache(), std::nullopt);
}

}  // namespace
}  // namespace tavelin::probe

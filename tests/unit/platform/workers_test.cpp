/*
 * Hands jobs to a worker pool from coroutines and checks with what result, and on which thread,
 * each caller resumes. The test's own thread drives the io_context, so no caller moves on unless
 * the test polls or runs it. In the first two tests a promise serves as a gate that holds the only
 * worker inside its first job, which makes the state of the queue certain when more jobs are asked
 * for.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "internal/platform/workers/pool.h"

namespace tavelin::workers {
namespace {

using namespace std::chrono_literals;

// The result stays empty until the caller has resumed, so has_value() also tells that the answer
// is in.
struct Outcome {
  std::optional<Result<int>> result;
  std::thread::id resumed_on;
};

// Asks pool for work on io; the outcome is filled in when the caller resumes.
void ask(boost::asio::io_context& io, Pool& pool, Outcome& outcome, std::function<int()> work) {
  // The coroutine outlives this call: work is copied into it, while pool and outcome are
  // references that must last until it ends.
  boost::asio::co_spawn(
      io,
      [&pool, &outcome, work]() -> boost::asio::awaitable<void> {
        auto job = [work] { return Result<int>(work()); };
        Result<int> result = co_await pool.Run<int>(job);
        outcome.resumed_on = std::this_thread::get_id();
        outcome.result.emplace(std::move(result));
      },
      boost::asio::detached);
  // Starts the coroutine now, so requests are made in the order of the ask calls.
  io.poll();
}

// Runs io's ready handlers until done() or a few seconds have passed.
template <typename Done>
bool pollUntil(boost::asio::io_context& io, Done done) {
  for (auto until = std::chrono::steady_clock::now() + 5s;
       std::chrono::steady_clock::now() < until;) {
    io.poll();
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

TEST(Pool, RefusesBeyondItsQueueAtOnceAndAnswersOnTheCallersThread) {
  Pool pool({.threads = 1, .queue = 1});
  boost::asio::io_context io;
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::atomic<bool> first_running{false};
  std::atomic<std::thread::id> worker;
  Outcome first, second, third;
  ask(io, pool, first, [&] {
    worker = std::this_thread::get_id();
    first_running = true;
    opened.wait();
    return 1;
  });
  // Once the first job runs it no longer takes up the queue's one place. Asking earlier could get
  // the second job refused instead of the third.
  ASSERT_TRUE(pollUntil(io, [&] { return first_running.load(); }));
  ask(io, pool, second, [] { return 2; });
  ask(io, pool, third, [] { return 3; });
  // One running, one waiting: the third is refused while the first still holds the thread.
  ASSERT_TRUE(pollUntil(io, [&] { return third.result.has_value(); }));
  EXPECT_EQ(third.result->error(), ErrBusy);
  EXPECT_FALSE(first.result || second.result);
  gate.set_value();
  // An io_context that ran out of work is stopped, and run() would return at once without this.
  io.restart();
  io.run();
  ASSERT_TRUE(first.result && first.result->ok() && second.result && second.result->ok());
  EXPECT_EQ(first.result->value(), 1);
  EXPECT_EQ(second.result->value(), 2);
  for (const Outcome* o : {&first, &second, &third}) {
    EXPECT_EQ(o->resumed_on, std::this_thread::get_id());
  }
  EXPECT_NE(worker.load(), std::this_thread::get_id());
}

TEST(Pool, StoppingRefusesWhatWaitsAndFinishesWhatRuns) {
  auto pool = std::make_unique<Pool>(Options{.threads = 1, .queue = 4});
  boost::asio::io_context io;
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::atomic<bool> first_running{false};
  Outcome first, second;
  ask(io, *pool, first, [&] {
    first_running = true;
    opened.wait();
    return 1;
  });
  ASSERT_TRUE(pollUntil(io, [&] { return first_running.load(); }));
  ask(io, *pool, second, [] { return 2; });
  // The reset needs a thread of its own: if it waited here for the running job, the gate below
  // would never open.
  std::thread stopping([&] { pool.reset(); });
  ASSERT_TRUE(pollUntil(io, [&] { return second.result.has_value(); }));
  EXPECT_EQ(second.result->error(), ErrStopped);
  gate.set_value();
  stopping.join();
  // The pool is gone by now, yet the first caller's answer must still arrive through io.
  io.restart();
  io.run();
  ASSERT_TRUE(first.result && first.result->ok());
  EXPECT_EQ(first.result->value(), 1);
}

TEST(Pool, AnExceptionBecomesAnError) {
  Pool pool({.threads = 1, .queue = 1});
  boost::asio::io_context io;
  Outcome thrown;
  // The return type is spelled out because a body that only throws would deduce void.
  ask(io, pool, thrown, []() -> int { throw std::runtime_error("decoder exploded"); });
  io.restart();
  io.run();
  ASSERT_TRUE(thrown.result && !thrown.result->ok());
  EXPECT_EQ(thrown.result->error().Message(), "worker job failed: decoder exploded");
}

}  // namespace
}  // namespace tavelin::workers

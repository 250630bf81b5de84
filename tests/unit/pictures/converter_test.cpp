/*
 * Runs several requests for converted pictures at once on one event loop, with the conversions
 * going to a small worker pool, and checks that requests with the same key share one result. Each
 * request is a coroutine that stores its outcome in its own slot, and the slots are read only
 * after the loop has run dry. One test covers pictures that succeed, the other a refusal that must
 * reach every waiter.
 */
#include "internal/components/pictures/converter.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/pictures/samples.h"

namespace tavelin::pictures {
namespace {

TEST(Converter, OneConversionPerVariantInFlight) {
  workers::Pool pool({.threads = 2, .queue = 4});
  Converter converter(pool, Options{});
  const auto original = std::make_shared<const std::string>(samples::PhoneJpeg(6));
  int reads = 0;
  // The original arrives a turn of the loop later, as a store's read would.
  auto source = [&]() -> boost::asio::awaitable<Result<Converter::Original>> {
    ++reads;
    co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                               boost::asio::use_awaitable);
    co_return original;
  };
  boost::asio::io_context io;
  std::vector<std::optional<Result<Picture>>> results(7);
  for (std::size_t i = 0; i < results.size(); ++i) {
    // Six visitors ask for the same variant; the last for another width.
    std::string key = i < 6 ? "v1/40/webp" : "v1/20/webp";
    int width = i < 6 ? 40 : 20;
    // The index, key and width are copied into the coroutine, because they are gone by the time
    // the loop runs it; the rest is captured by reference and outlives the run.
    boost::asio::co_spawn(
        io,
        [&, i, key, width]() -> boost::asio::awaitable<void> {
          results[i].emplace(co_await converter.Make(key, width, Format::kWebp, source));
        },
        boost::asio::detached);
  }
  io.run();
  // One read for width 40, shared by six requests, and one for width 20.
  EXPECT_EQ(reads, 2);
  for (std::size_t i = 0; i < results.size(); ++i) {
    // An empty slot would mean a request that was never answered.
    ASSERT_TRUE(results[i] && results[i]->ok()) << i;
    EXPECT_EQ((*results[i])->width, i < 6 ? 40 : 20);
    if (i < 6) {
      EXPECT_EQ((*results[i])->bytes, (*results[0])->bytes);
    }
  }
}

TEST(Converter, RefusalsReachEveryoneWaiting) {
  workers::Pool pool({.threads = 1, .queue = 1});
  Converter converter(pool, Options{});
  auto source = []() -> boost::asio::awaitable<Result<Converter::Original>> {
    co_return std::make_shared<const std::string>(samples::PngBomb());
  };
  boost::asio::io_context io;
  std::vector<std::optional<Result<Picture>>> results(3);
  // Here result refers to an element of the vector, so capturing it by reference stays valid after
  // the iteration ends.
  for (auto& result : results) {
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
          result.emplace(co_await converter.Make("bomb/40/avif", 40, Format::kAvif, source));
        },
        boost::asio::detached);
  }
  io.run();
  for (auto& result : results) {
    ASSERT_TRUE(result && !result->ok());
    EXPECT_TRUE(errors::Is(result->error(), ErrTooManyPixels)) << result->error().Message();
  }
}

}  // namespace
}  // namespace tavelin::pictures

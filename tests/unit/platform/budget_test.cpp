/*
 * Tests the parsing of byte sizes and the accounting of a memory budget. A Budget counts bytes
 * against a limit: TryReserve refuses what does not fit, while Take counts bytes even past the
 * limit. A Reservation holds a share of a Budget and gives it back on Reset or destruction, so the
 * Budget has to outlive it.
 */
#include "internal/platform/memory/budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace tavelin::memory {
namespace {

TEST(ParseByteSize, DigitsWithAnOptionalBinarySuffix) {
  struct Case {
    std::string_view text;
    std::optional<std::size_t> bytes;
  };
  // The suffix must match exactly, case included, and signs, spaces and fractions are refused.
  // Leading zeros do not mean octal. The largest value is 2^64 - 1; one more is refused, not
  // wrapped.
  const Case cases[] = {
      {"0", 0},
      {"4096", 4096},
      {"007", 7},
      {"64KiB", 64 << 10},
      {"512MiB", std::size_t{512} << 20},
      {"2GiB", std::size_t{2} << 30},
      {"18446744073709551615", 18446744073709551615u},
      {"18446744073709551616", std::nullopt},
      {"17179869184GiB", std::nullopt},  // 2^34 GiB does not fit
      {"", std::nullopt},
      {"MiB", std::nullopt},
      {"1 MiB", std::nullopt},
      {"1MB", std::nullopt},
      {"1mib", std::nullopt},
      {"1KiBKiB", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1.5GiB", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseByteSize(c.text), c.bytes);
  }
}

TEST(Budget, ReservesUpToTheLimitAndNoFurther) {
  struct Case {
    std::string_view name;
    std::size_t held;  // reserved before
    std::size_t asked;
    bool granted;
  };
  // In the last case 1 + (2^64 - 1) wraps around to 0, so a check that simply added the two
  // numbers would grant it.
  const Case cases[] = {
      {"empty budget, all of it", 0, 100, true},
      {"exactly the rest", 60, 40, true},
      {"one byte too many", 60, 41, false},
      {"more than the limit", 0, 101, false},
      {"nothing when full", 100, 0, true},
      {"the largest request", 1, static_cast<std::size_t>(-1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Budget budget(100);
    ASSERT_TRUE(budget.TryReserve(c.held));
    EXPECT_EQ(budget.TryReserve(c.asked), c.granted);
    EXPECT_EQ(budget.InUse(), c.held + (c.granted ? c.asked : 0));
    EXPECT_EQ(budget.Limit(), 100u);
  }
}

TEST(Budget, TakenBytesPastTheLimitRefuseReservationsUntilReleased) {
  Budget budget(100);
  budget.Take(150);
  EXPECT_EQ(budget.InUse(), 150u);
  EXPECT_FALSE(budget.TryReserve(1));
  // 150 - 60 leaves 90 in use, so 10 more bytes fit exactly.
  budget.Release(60);
  EXPECT_TRUE(budget.TryReserve(10));
  EXPECT_EQ(budget.InUse(), 100u);
}

TEST(Budget, ThreadsRacingForTheLastBytesGetExactlyTheLimit) {
  constexpr std::size_t kLimit = 10'000;
  Budget budget(kLimit);
  std::atomic<std::size_t> granted{0};
  std::vector<std::thread> threads;
  // 8 threads make 40,000 attempts for 10,000 bytes, so the budget is certain to run out while
  // they compete. A lower total would mean a refusal while bytes were free.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5'000; ++i) {
        if (budget.TryReserve(1)) granted.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(granted.load(), kLimit);
  EXPECT_EQ(budget.InUse(), kLimit);
}

TEST(Reservation, GrowsKeepsWhatItHadWhenRefusedAndGivesAllBack) {
  Budget budget(100);
  {
    Reservation r(budget);
    // GrowTo names the total wanted, not an increase: going from 30 to 80 takes 50 more bytes.
    EXPECT_TRUE(r.GrowTo(30));
    EXPECT_TRUE(r.GrowTo(20));  // holds 30 still
    EXPECT_EQ(r.Bytes(), 30u);
    EXPECT_TRUE(r.GrowTo(80));
    EXPECT_EQ(budget.InUse(), 80u);
    EXPECT_FALSE(r.GrowTo(101));
    EXPECT_EQ(r.Bytes(), 80u);
    EXPECT_EQ(budget.InUse(), 80u);
    // Hold is not bound by the limit, unlike GrowTo.
    r.Hold(120);
    EXPECT_EQ(budget.InUse(), 120u);
    r.Reset();
    EXPECT_EQ(budget.InUse(), 0u);
    // Leaves bytes held on purpose, so that the end of the block has something to give back.
    EXPECT_TRUE(r.GrowTo(10));
  }
  EXPECT_EQ(budget.InUse(), 0u);
}

TEST(Reservation, MovedReservationIsGivenBackOnceByItsNewOwner) {
  Budget budget(100);
  Reservation a(budget);
  ASSERT_TRUE(a.GrowTo(40));
  {
    Reservation b(std::move(a));
    EXPECT_EQ(budget.InUse(), 40u);
    Reservation c(budget);
    ASSERT_TRUE(c.GrowTo(10));
    c = std::move(b);  // c's 10 bytes go back, b's 40 are c's now
    EXPECT_EQ(budget.InUse(), 40u);
  }
  EXPECT_EQ(budget.InUse(), 0u);
  // The moved-from reservation holds nothing, so resetting it must not release the 40 bytes a
  // second time.
  a.Reset();
  EXPECT_EQ(budget.InUse(), 0u);
}

}  // namespace
}  // namespace tavelin::memory

#include "api/byte_budget.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <optional>
#include <vector>

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Takers on one single-threaded executor, as the connections of one I/O thread are.
struct budgetFixture : ::testing::Test {
  asio::io_context io{1};
  haldo::byteBudget budget{100};
  std::vector<std::optional<bool>> outcomes;

  // Starts a taker of `n` bytes; its outcome lands in outcomes[index] once it is known.
  std::size_t taker(std::size_t n, std::chrono::steady_clock::duration limit = 60s) {
    const std::size_t index = outcomes.size();
    outcomes.emplace_back();
    asio::co_spawn(io, [this, n, index, limit]() -> asio::awaitable<void> {
      outcomes[index] = co_await budget.take(n, std::chrono::steady_clock::now() + limit);
    }, asio::detached);
    return index;
  }
  // Runs what is ready now; the number of handlers that ran.
  std::size_t settle() {
    io.restart();
    return io.poll();
  }
};

// Takers that wait cost nothing until room comes back: no handler runs while the budget stays full
// (a thousand connections waiting for room must leave their I/O thread to the others).
TEST_F(budgetFixture, WaitingTakersRunNothingUntilRoomComesBack) {
  ASSERT_TRUE(budget.tryTake(100));
  for (int i = 0; i < 50; ++i) taker(10);
  settle();
  EXPECT_EQ(budget.waiting(), 50u);
  io.restart();
  EXPECT_EQ(io.run_for(100ms), 0u) << "waiting takers woke with no room given back";
  for (const auto& o : outcomes) EXPECT_FALSE(o.has_value());
  budget.give(100);
  settle();
  std::size_t got = 0;
  for (const auto& o : outcomes) got += o.value_or(false) ? 1 : 0;
  EXPECT_EQ(got, 10u) << "the freed 100 bytes serve ten takers of 10";
  EXPECT_EQ(budget.waiting(), 40u);
  EXPECT_EQ(budget.taken(), 100u);
}

// Room given back goes to the takers that waited longest, as far as it reaches; one that does not fit
// keeps waiting (and its turn holds back the smaller ones behind it).
TEST_F(budgetFixture, RoomGoesToTheLongestWaitingFirst) {
  ASSERT_TRUE(budget.tryTake(96));
  const auto big = taker(60);
  const auto small = taker(5);
  settle();
  ASSERT_EQ(budget.waiting(), 2u);
  budget.give(10);  // 14 free: the 5 would fit, but the 60 came first
  settle();
  EXPECT_FALSE(outcomes[big].has_value());
  EXPECT_FALSE(outcomes[small].has_value());
  budget.give(60);  // 74 free: the 60 fits, then the 5
  settle();
  EXPECT_EQ(outcomes[big], std::optional<bool>(true));
  EXPECT_EQ(outcomes[small], std::optional<bool>(true));
  EXPECT_EQ(budget.taken(), 91u);
}

// With nothing taken, any amount fits (one request always does); past its deadline a taker fails, and
// once the budget is closed every waiting taker fails at once.
TEST_F(budgetFixture, OneTakerAlwaysFitsAndWaitsEndAtTheDeadlineOrTheClose) {
  EXPECT_TRUE(budget.tryTake(500));
  EXPECT_FALSE(budget.tryTake(1));
  const auto late = taker(1, 30ms);
  const auto closed = taker(1);
  settle();
  io.restart();
  io.run_for(200ms);
  EXPECT_EQ(outcomes[late], std::optional<bool>(false));
  EXPECT_FALSE(outcomes[closed].has_value());
  budget.close();
  settle();
  EXPECT_EQ(outcomes[closed], std::optional<bool>(false));
  budget.give(500);
  EXPECT_EQ(budget.taken(), 0u);
  EXPECT_TRUE(budget.tryTake(100));
}

// A share gives its bytes back when it ends, and wakes who waits for them.
TEST_F(budgetFixture, AShareGivesItsBytesBackAndWakesAWaiter) {
  std::optional<haldo::budgetShare> share(std::in_place);
  ASSERT_TRUE(budget.tryTake(100));
  share->add(budget, 100);
  const auto waiting = taker(100);
  settle();
  EXPECT_FALSE(outcomes[waiting].has_value());
  share.reset();
  settle();
  EXPECT_EQ(outcomes[waiting], std::optional<bool>(true));
}

}  // namespace

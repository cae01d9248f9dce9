// Sharing one run between callers that want it at the same time: who shares, who runs anew, and what
// happens when the clients go.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/threads_latch.h"
#include "qb/qb_single_flight.h"

namespace haldo {
namespace {

using namespace std::chrono_literals;
using flights = singleFlight<int>;
using clock = flights::clock;

flights::work returns(int value, std::atomic<int>& runs, std::chrono::milliseconds takes = 0ms) {
  return [value, &runs, takes](const std::function<bool()>&) -> std::optional<int> {
    ++runs;
    std::this_thread::sleep_for(takes);
    return value;
  };
}

TEST(SingleFlight, ARequestSharesARunThatHadNotEndedWhenItArrived) {
  flights f(10s, 10ms);
  std::atomic<int> runs{0};
  const auto early = clock::now();
  EXPECT_EQ(f.share("k", {}, returns(1, runs)), 1);
  // Arrived before that run ended, its turn came after: it gets that outcome, with no run.
  EXPECT_EQ(f.share("k", {early, nullptr}, returns(2, runs)), 1);
  EXPECT_EQ(runs, 1);
  // Arrived after it ended: a run of its own. Another key is another run.
  EXPECT_EQ(f.share("k", {}, returns(3, runs)), 3);
  EXPECT_EQ(f.share("other", {early, nullptr}, returns(4, runs)), 4);
  EXPECT_EQ(runs, 3);

  // An ended run is forgotten once no queued request can want it.
  flights brief(20ms, 10ms);
  const auto arrived = clock::now();
  EXPECT_EQ(brief.share("k", {}, returns(5, runs)), 5);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(brief.share("k", {arrived, nullptr}, returns(6, runs)), 6);
}

TEST(SingleFlight, CallersAtTheSameTimeWaitForOneRun) {
  flights f(10s, 10ms);
  std::atomic<int> runs{0};
  std::vector<std::optional<int>> got(6);
  platform::latch go(6);
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) threads.emplace_back([&, i] {
    go.arriveAndWait();
    got[i] = f.share("k", {}, returns(7, runs, 200ms));
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(runs, 1);
  for (const auto& g : got) EXPECT_EQ(g, 7);
  EXPECT_EQ(f.running(), 0u);
}

// The run asks whether anyone still wants it; a waiter whose client went keeps nothing alive.
TEST(SingleFlight, ARunNobodyWantsStopsAndHandsNothingOn) {
  flights f(10s, 10ms);
  std::atomic<bool> starterGone{false}, waiterGone{false};
  std::atomic<int> asked{0};
  platform::latch waiting(1);
  std::optional<int> waiterGot = 99;
  std::thread waiter;
  const auto run = [&](const std::function<bool()>& stillWanted) -> std::optional<int> {
    waiter = std::thread([&] {
      waiting.countDown();
      waiterGot = f.share("k", {{}, [&] { return waiterGone.load(); }}, [](const auto&) { return std::optional(0); });
    });
    waiting.wait();
    std::this_thread::sleep_for(50ms);  // the waiter has joined
    starterGone = true;
    ++asked;
    EXPECT_TRUE(stillWanted());  // the waiter's client is there
    waiterGone = true;
    std::this_thread::sleep_for(100ms);  // it sees that and leaves
    ++asked;
    EXPECT_FALSE(stillWanted());
    return 5;
  };
  EXPECT_EQ(f.share("k", {{}, [&] { return starterGone.load(); }}, run), std::nullopt);
  waiter.join();
  EXPECT_EQ(waiterGot, std::nullopt);
  EXPECT_EQ(asked, 2);
  // Nothing was kept of it: the next caller runs anew.
  std::atomic<int> runs{0};
  EXPECT_EQ(f.share("k", {}, returns(8, runs)), 8);
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace haldo

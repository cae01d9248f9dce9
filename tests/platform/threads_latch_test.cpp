#include "platform/threads_latch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <random>
#include <thread>
#include <vector>

namespace {

using haldo::platform::latch;

// Threads that meet at a fresh latch each round, arriving a few cycles apart in varying order: every
// meeting must end. A count-down that lands just before the other thread goes to sleep is the lost
// wake-up that hung std::latch here (under wine within a few thousand rounds).
// time limit: 60 s
TEST(ThreadsLatch, EveryMeetingEnds) {
  for (int parties : {2, 3}) {
    SCOPED_TRACE(parties);
    constexpr int rounds = 5000;
    std::deque<latch> meetings;
    for (int r = 0; r < rounds; ++r) meetings.emplace_back(parties);
    std::vector<std::thread> threads;
    for (int who = 0; who < parties; ++who) {
      threads.emplace_back([&meetings, who] {
        std::minstd_rand jitter(who + 1);
        for (auto& meeting : meetings) {
          for (unsigned spin = jitter() % 4000; spin > 0; --spin) {
            std::atomic_signal_fence(std::memory_order_seq_cst);  // keeps the delay loop
          }
          meeting.arriveAndWait();
        }
      });
    }
    for (auto& t : threads) t.join();
  }
}

// wait and arriveAndWait return only once the last of the count has arrived, whichever comes first.
// time limit: 60 s
TEST(ThreadsLatch, NoWaiterLeavesBeforeTheLastArrival) {
  for (int round = 0; round < 200; ++round) {
    latch done(3);
    std::atomic<int> arrived{0};
    std::atomic<int> early{0};
    std::thread waiter([&] {
      done.wait();
      if (arrived.load() != 3) ++early;
    });
    std::thread meeter([&] {
      arrived.fetch_add(1);
      done.arriveAndWait();
      if (arrived.load() != 3) ++early;
    });
    arrived.fetch_add(1);
    done.countDown();
    arrived.fetch_add(1);
    done.countDown();
    waiter.join();
    meeter.join();
    EXPECT_EQ(early.load(), 0);
  }
}

// Counting down past zero changes nothing; a latch made at zero never blocks.
// time limit: 60 s
TEST(ThreadsLatch, ExtraCountDownsAndZeroCount) {
  latch zero(0);
  zero.wait();
  zero.arriveAndWait();
  latch one(1);
  one.countDown();
  one.countDown();
  one.wait();
}

}  // namespace

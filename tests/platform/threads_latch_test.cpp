#include "platform/threads_latch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using haldo::platform::latch;

// Waits up to `limit` for `ended` to reach `want`; a hang shows as a failure with the count reached
// instead of a test program that never returns.
bool reaches(const std::atomic<int>& ended, int want, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (ended.load() < want) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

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
    std::atomic<int> ended{0};  // meetings come out of, summed over the threads
    std::vector<std::thread> threads;
    for (int who = 0; who < parties; ++who) {
      threads.emplace_back([&meetings, &ended, who] {
        std::minstd_rand jitter(who + 1);
        for (auto& meeting : meetings) {
          for (unsigned spin = jitter() % 4000; spin > 0; --spin) {
            std::atomic_signal_fence(std::memory_order_seq_cst);  // keeps the delay loop
          }
          meeting.arriveAndWait();
          ended.fetch_add(1);
        }
      });
    }
    EXPECT_TRUE(reaches(ended, rounds * parties, std::chrono::seconds(30)))
        << ended.load() << " of " << rounds * parties << " meetings ended";
    // A stuck meeting is released so that the threads can be joined and the next case run.
    for (auto& meeting : meetings)
      for (int i = 0; i < parties; ++i) meeting.countDown();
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

// Counting down past zero changes nothing (the count stays at zero, every wait returns); a latch made
// at zero never blocks. Each wait runs on a thread of its own, so that one that blocks is a failure.
// time limit: 60 s
TEST(ThreadsLatch, ExtraCountDownsAndZeroCount) {
  // Static, like the counts below held by each thread: a waiter that blocks is left behind and must
  // not outlive what it waits on.
  static latch zero(0);
  static latch one(1);
  one.countDown();
  one.countDown();
  const struct {
    const char* name;
    latch& meeting;
    bool arrive;
  } cases[] = {
      {"made at zero: wait", zero, false},
      {"made at zero: arriveAndWait", zero, true},
      {"counted down twice: wait", one, false},
      {"counted down twice: arriveAndWait", one, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ended = std::make_shared<std::atomic<int>>(0);
    std::thread waiter([&meeting = c.meeting, arrive = c.arrive, ended] {
      if (arrive) meeting.arriveAndWait();
      else meeting.wait();
      ended->fetch_add(1);
    });
    const bool returned = reaches(*ended, 1, std::chrono::seconds(10));
    EXPECT_TRUE(returned);
    if (returned) waiter.join();
    else waiter.detach();  // blocked for good; the failure above says so
  }
}

}  // namespace

// The crew's bell: a waiter returns only once its condition holds, a ring
// with nobody asleep costs nothing and blocks nobody, and no ring is lost
// between threads that hand work back and forth many times (a lost one
// would leave this test hanging).
#include "platform/crew_bell.h"

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(Bell, AWaiterReturnsOnlyOnceItsConditionHolds) {
  plat::Bell bell;
  std::atomic<int> stage{0};
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    bell.wait_until([&] { return stage.load() == 2; });
    returned = true;
  });
  // A ring while the condition does not hold puts the waiter back to sleep.
  stage = 1;
  bell.ring_all();
  EXPECT_FALSE(returned);
  stage = 2;
  bell.ring_one();
  waiter.join();
  EXPECT_TRUE(returned);
}

TEST(Bell, ARingWithNobodyAsleepIsANoOpAndAHeldConditionNeedsNone) {
  plat::Bell bell;
  EXPECT_FALSE(bell.has_sleepers());
  bell.ring_one();
  bell.ring_all();
  bell.wait_until([] { return true; });  // returns without a ring
  EXPECT_FALSE(bell.has_sleepers());
}

// Two threads pass a token back and forth, each ringing the other's bell
// only after storing it; then four waiters on one bell all leave on one
// ring_all().
TEST(Bell, NoRingIsLostBetweenThreadsHandingWorkBackAndForth) {
  constexpr uint64_t kRounds = 20000;
  plat::Bell to_a, to_b;
  std::atomic<uint64_t> token{0};  // even: A's turn, odd: B's
  std::thread b([&] {
    for (uint64_t k = 0; k < kRounds; ++k) {
      to_b.wait_until([&] { return token.load() == 2 * k + 1; });
      token.store(2 * k + 2);
      to_a.ring_one();
    }
  });
  for (uint64_t k = 0; k < kRounds; ++k) {
    to_a.wait_until([&] { return token.load() == 2 * k; });
    token.store(2 * k + 1);
    to_b.ring_one();
  }
  b.join();
  EXPECT_EQ(token.load(), 2 * kRounds);

  plat::Bell gate;
  std::atomic<bool> open{false};
  std::atomic<int> through{0};
  std::vector<std::thread> waiters;
  for (int k = 0; k < 4; ++k) {
    waiters.emplace_back([&] {
      gate.wait_until([&] { return open.load(); });
      ++through;
    });
  }
  open = true;
  gate.ring_all();
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(through.load(), 4);
}

}  // namespace

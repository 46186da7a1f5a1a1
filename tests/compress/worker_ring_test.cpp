// The worker ring: every slot given with work is worked once, on a worker
// (or in give() without workers), one given without work not at all, and the
// slots come back in the order given, however many more pass than the ring
// holds; a ring whose slots are all in flight has no free slot.
#include "compress/worker_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// What a worker makes of block `n`.
uint64_t worked(uint64_t n) { return n * 2654435761u + 1; }

constexpr uint64_t kUntouched = ~uint64_t{0};

TEST(WorkerRing, SlotsComeBackInOrderEachWorkedOnceOrNotAtAll) {
  for (unsigned workers : {0u, 1u, 3u}) {
    SCOPED_TRACE(workers);
    constexpr unsigned kSlots = 5;
    std::vector<uint64_t> input(kSlots), output(kSlots);
    std::vector<std::atomic<int>> runs(kSlots);
    compress::WorkerRing ring(kSlots, workers, [&](unsigned slot) {
      output[slot] = worked(input[slot]);
      ++runs[slot];
    });
    constexpr uint64_t kBlocks = 200;
    uint64_t next = 0, back = 0;
    auto take_oldest = [&] {
      const unsigned slot = ring.wait_oldest();
      const bool with_work = back % 3 != 2;
      EXPECT_EQ(output[slot], with_work ? worked(back) : kUntouched) << "block " << back;
      EXPECT_EQ(runs[slot].exchange(0), with_work ? 1 : 0) << "block " << back;
      ring.release_oldest();
      ++back;
    };
    while (next < kBlocks) {
      const std::optional<unsigned> slot = ring.next_free();
      if (!slot) {
        EXPECT_EQ(ring.in_flight(), kSlots);
        take_oldest();
        continue;
      }
      input[*slot] = next;
      output[*slot] = kUntouched;
      ring.give(next % 3 != 2);  // every third block without work
      ++next;
    }
    while (ring.in_flight() > 0) take_oldest();
    EXPECT_EQ(back, kBlocks);
  }
}

TEST(WorkerRing, WithoutWorkersTheJobRunsInsideGiveOnTheOwnersThread) {
  std::thread::id ran_on;
  compress::WorkerRing ring(2, 0, [&](unsigned) { ran_on = std::this_thread::get_id(); });
  ASSERT_TRUE(ring.next_free().has_value());
  ring.give(true);
  EXPECT_EQ(ran_on, std::this_thread::get_id());  // done before give() returned
  EXPECT_EQ(ring.in_flight(), 1u);
  EXPECT_EQ(ring.wait_oldest(), 0u);
  ring.release_oldest();
  EXPECT_EQ(ring.in_flight(), 0u);
}

TEST(WorkerRing, WorkersRunTheJobsOffTheOwnersThread) {
  std::atomic<int> on_owner{0};
  const std::thread::id owner = std::this_thread::get_id();
  compress::WorkerRing ring(4, 2, [&](unsigned) {
    if (std::this_thread::get_id() == owner) ++on_owner;
  });
  for (int k = 0; k < 4; ++k) {
    ASSERT_TRUE(ring.next_free().has_value());
    ring.give(true);
  }
  EXPECT_FALSE(ring.next_free().has_value());  // all four in flight
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(ring.wait_oldest(), static_cast<unsigned>(k));
    ring.release_oldest();
  }
  EXPECT_EQ(on_owner.load(), 0);
  EXPECT_TRUE(ring.next_free().has_value());
}

}  // namespace

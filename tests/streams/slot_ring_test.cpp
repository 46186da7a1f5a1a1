// The slot ring between two threads: every slot arrives once, in the order
// handed over, with its own length, however many more slots pass than the
// ring holds; the stream over it joins the slots; the end and an abandon by
// either side end the other side's waits; and a slot is allocated (and so
// cleared at the end) only once the producer has asked for it.
#include "streams/slot_ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "tests/support/samples.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Hands `data` over in slots of the lengths `cut` gives in turn (each at most
// the slot size), then ends the ring; stops early once the ring is abandoned.
void produce(streams::SlotRing& ring, const Bytes& data, const std::vector<size_t>& cut) {
  size_t at = 0;
  for (size_t k = 0; at < data.size(); ++k) {
    const std::span<uint8_t> slot = ring.free_slot();
    if (slot.empty()) return;
    const size_t length = std::min({cut[k % cut.size()], slot.size(), data.size() - at});
    std::memcpy(slot.data(), data.data() + at, length);
    ring.publish(length);
    at += length;
  }
  ring.end();
}

TEST(SlotRing, EverySlotArrivesOnceInOrderWithItsLength) {
  streams::SlotRing ring(3, 64);
  const Bytes data = test_support::random_sample(64 * 200, 5);  // many times the ring
  const std::vector<size_t> cut = {64, 1, 17, 63, 64, 2};
  std::thread producer([&] { produce(ring, data, cut); });
  Bytes seen;
  std::vector<size_t> lengths;
  while (const std::optional<std::span<const uint8_t>> slot = ring.filled_slot()) {
    lengths.push_back(slot->size());
    seen.insert(seen.end(), slot->begin(), slot->end());
    ring.release();
  }
  producer.join();
  EXPECT_EQ(seen, data);
  ASSERT_GE(lengths.size(), cut.size());
  for (size_t k = 0; k < cut.size(); ++k) EXPECT_EQ(lengths[k], cut[k]) << k;
  EXPECT_FALSE(ring.abandoned());
}

// read() gives at most the rest of one slot per call, takes the next slot
// when one is read through, and gives 0 for good once the ring has ended.
TEST(SlotRing, TheStreamJoinsTheSlotsAndEndsWithZero) {
  streams::SlotRing ring(4, 8);
  const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  produce(ring, data, {8, 3});  // fits: two slots, then the end
  EXPECT_TRUE(ring.between_slots());
  std::array<uint8_t, 5> buf{};
  struct Step {
    size_t got;
    bool between;  // after the read
  };
  const Step steps[] = {{5, false}, {3, true}, {3, true}, {0, true}, {0, true}};
  Bytes seen;
  for (const Step& step : steps) {
    const std::optional<size_t> got = ring.read(buf);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, step.got);
    EXPECT_EQ(ring.between_slots(), step.between);
    seen.insert(seen.end(), buf.begin(), buf.begin() + static_cast<long>(*got));
  }
  EXPECT_EQ(seen, data);
}

// The consumer gives up while the producer waits for a free slot (every slot
// is full): the producer's wait ends with no slot, now and from now on.
TEST(SlotRing, AConsumerThatAbandonsEndsTheProducersWait) {
  streams::SlotRing ring(2, 16);
  const Bytes data = test_support::random_sample(16 * 50, 9);
  bool stopped_early = false;
  std::thread producer([&] {
    produce(ring, data, {16});
    stopped_early = ring.abandoned();
  });
  ASSERT_TRUE(ring.filled_slot().has_value());  // the producer is under way
  ring.abandon();
  producer.join();
  EXPECT_TRUE(stopped_early);
  EXPECT_TRUE(ring.free_slot().empty());
  EXPECT_FALSE(ring.filled_slot().has_value());
  EXPECT_FALSE(ring.read(std::span<uint8_t>{}).has_value());
}

// The producer gives up while the consumer waits for a slot: the consumer's
// wait ends with nothing, and the stream says so rather than ending.
TEST(SlotRing, AProducerThatAbandonsEndsTheConsumersWait) {
  streams::SlotRing ring(2, 16);
  std::optional<std::span<const uint8_t>> taken = std::span<const uint8_t>{};
  std::thread consumer([&] { taken = ring.filled_slot(); });
  ring.abandon();
  consumer.join();
  EXPECT_FALSE(taken.has_value());
  std::array<uint8_t, 4> buf{};
  EXPECT_FALSE(ring.read(buf).has_value());
  EXPECT_TRUE(ring.free_slot().empty());
}

// A ring ended with slots still in it gives them all before it says so.
TEST(SlotRing, TheEndComesAfterTheLastSlotHandedOver) {
  streams::SlotRing ring(3, 4);
  for (uint8_t k = 1; k <= 3; ++k) {
    const std::span<uint8_t> slot = ring.free_slot();
    ASSERT_EQ(slot.size(), 4u);
    slot[0] = k;
    ring.publish(1);
  }
  ring.end();
  for (uint8_t k = 1; k <= 3; ++k) {
    const std::optional<std::span<const uint8_t>> slot = ring.filled_slot();
    ASSERT_TRUE(slot.has_value());
    EXPECT_EQ(Bytes(slot->begin(), slot->end()), Bytes{k});
    ring.release();
  }
  EXPECT_FALSE(ring.filled_slot().has_value());
  EXPECT_FALSE(ring.abandoned());
}

// Hands `data` over in slots filled up to `fill` bytes each, on a thread of
// its own, and reads it all back through read().
Bytes through_ring(streams::SlotRing& ring, const Bytes& data, size_t fill) {
  std::thread producer([&] {
    for (size_t at = 0; at < data.size(); at += fill) {
      const std::span<uint8_t> slot = ring.free_slot();
      const size_t n = std::min(fill, data.size() - at);
      std::memcpy(slot.data(), data.data() + at, n);
      ring.publish(n);
    }
    ring.end();
  });
  Bytes got;
  Bytes buf(777);
  for (;;) {
    const std::optional<size_t> n = ring.read(buf);
    if (!n || *n == 0) break;
    got.insert(got.end(), buf.begin(), buf.begin() + static_cast<long>(*n));
  }
  producer.join();
  return got;
}

TEST(SlotRing, OnlyTheSlotsAStreamNeedsAreAllocated) {
  struct Case {
    size_t bytes;
    size_t slots_used;
  };
  // Slots of 1000 bytes, four of them; a producer that stays one slot ahead
  // of the reader may use all four, never more.
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{1000, 1}}) {
    streams::SlotRing ring(4, 1000);
    const Bytes data = test_support::random_sample(c.bytes, 5);
    EXPECT_EQ(through_ring(ring, data, 1000), data) << c.bytes;
    EXPECT_EQ(ring.slots_used(), c.slots_used) << c.bytes;
  }
  streams::SlotRing ring(4, 1000);
  const Bytes data = test_support::random_sample(50000, 6);
  EXPECT_EQ(through_ring(ring, data, 999), data);
  EXPECT_GE(ring.slots_used(), 1u);
  EXPECT_LE(ring.slots_used(), 4u);
}

TEST(SlotRing, ASlotIsAllocatedWhenTheProducerFirstAsksForIt) {
  streams::SlotRing ring(3, 64);
  EXPECT_EQ(ring.slots_used(), 0u);
  ASSERT_EQ(ring.free_slot().size(), 64u);
  EXPECT_EQ(ring.slots_used(), 1u);
  ring.publish(10);
  ASSERT_EQ(ring.free_slot().size(), 64u);
  EXPECT_EQ(ring.slots_used(), 2u);
  ring.abandon();
  EXPECT_TRUE(ring.free_slot().empty());
  EXPECT_EQ(ring.slots_used(), 2u);
}

// Lent buffers serve ring after ring: the second ring writes into the
// memory the first allocated, and each ring clears what it handed out as it
// ends.
TEST(SlotRing, LentBuffersServeTheNextRingAndAreClearedAfterEach) {
  streams::RingBuffers lent;
  const uint8_t* first_buffer = nullptr;
  for (const size_t bytes : {size_t{3500}, size_t{900}, size_t{50000}}) {
    SCOPED_TRACE(bytes);
    {
      streams::SlotRing ring(4, 1000, &lent);
      const Bytes data = test_support::random_sample(bytes, 7);
      EXPECT_EQ(through_ring(ring, data, 1000), data);
      const std::vector<std::span<const uint8_t>> held = lent.bytes_held();
      ASSERT_FALSE(held.empty());
      if (first_buffer == nullptr) first_buffer = held.front().data();
      EXPECT_EQ(held.front().data(), first_buffer);  // the same memory, not a new buffer
    }
    for (const std::span<const uint8_t> buffer : lent.bytes_held()) {
      EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0; }));
    }
  }
  EXPECT_LE(lent.bytes_held().size(), 4u);
}

}  // namespace

// The slot ring between two threads: the bytes arrive in order whatever the
// slot lengths, and a slot is allocated (and so cleared at the end) only
// once the producer has asked for it.
#include "streams/slot_ring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "tests/cipher/support/format_reference.h"
#include "tests/support/samples.h"

namespace {

using cipher_test::Bytes;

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

}  // namespace

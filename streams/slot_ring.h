// A ring of byte buffers handed from one thread to another in order: the
// producer fills the free slots one after another and hands each over, the
// consumer takes them in the same order and frees them. Either side may
// abandon the ring, which ends every wait of the other side for good. Every
// wait blocks on a bell (platform/crew_bell.h), and a side that sleeps is
// woken only once half the ring is ready for it (or the ring ends), so that
// it takes several slots for one wake-up; a side that is awake is never
// signalled. A slot's buffer is allocated when the
// producer first asks for it, so a short stream costs one slot; the
// buffers it handed out are cleared when the ring ends, and only they. The
// buffers may be lent by a longer-lived owner (a batch's), for the next
// ring to reuse.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/crew.h"
#include "platform/crew_bell.h"

namespace streams {

// Buffers kept from one ring to the next: each allocated by the first ring
// that needs it, cleared by each ring that used it when that ring ends, and
// cleared again when the store ends.
class RingBuffers {
 public:
  RingBuffers() = default;
  ~RingBuffers();
  RingBuffers(const RingBuffers&) = delete;
  RingBuffers& operator=(const RingBuffers&) = delete;
  // The bytes of every buffer allocated, for a check that no ring left any
  // of its bytes in them.
  [[nodiscard]] std::vector<std::span<const uint8_t>> bytes_held() const;

 private:
  friend class SlotRing;
  // Frees the buffers unless they are `slots` of `slot_size` bytes.
  void fit(size_t slots, size_t slot_size);
  size_t slot_size_ = 0;
  std::vector<std::unique_ptr<uint8_t[]>> buffers_;
};

// What a stream's thread may borrow from a longer-lived owner: the thread
// from a crew, and its ring's buffers. Neither: a thread and buffers of its
// own.
struct Lent {
  plat::Crew* crew = nullptr;
  RingBuffers* buffers = nullptr;
};

class SlotRing {
 public:
  // `buffers`, when given, lends the slots' buffers and must outlive the ring.
  SlotRing(size_t slots, size_t slot_size, RingBuffers* buffers = nullptr);
  ~SlotRing();
  SlotRing(const SlotRing&) = delete;
  SlotRing& operator=(const SlotRing&) = delete;

  // The producer's side. Waits for a free slot and gives its whole buffer,
  // which is the producer's until publish(); empty once the ring is
  // abandoned.
  [[nodiscard]] std::span<uint8_t> free_slot();
  // Hands over the slot free_slot() gave, with its first `length` bytes.
  void publish(size_t length);
  // No slot will follow the ones handed over.
  void end();

  // The consumer's side. Waits for the oldest slot handed over and gives its
  // bytes, which stay valid until release(); none once the ring has ended
  // and every slot was taken, or once it is abandoned.
  [[nodiscard]] std::optional<std::span<const uint8_t>> filled_slot();
  // Frees the slot filled_slot() gave.
  void release();
  // The consumer's side as a stream: copies into `into` the next bytes of
  // the slot being read, taking the next slot when it is read through and
  // freeing each as it ends. Gives at most one slot's rest per call; 0 once
  // the ring has ended and every slot was read, none once it is abandoned.
  [[nodiscard]] std::optional<size_t> read(std::span<uint8_t> into);
  // Whether the next read() takes a new slot.
  [[nodiscard]] bool between_slots() const { return !reading_; }

  // Either side: the other side's waits end now and from now on.
  void abandon();
  [[nodiscard]] bool abandoned() const { return abandoned_.load(); }

  // The slots given to the producer at least once so far, which the ring
  // clears when it ends.
  [[nodiscard]] size_t slots_used() const { return used_.load(); }

 private:
  const size_t slot_size_;
  RingBuffers own_;  // when none were lent
  // Each allocated by the first free_slot() that gives it, unless lent so.
  std::vector<std::unique_ptr<uint8_t[]>>& buffers_;
  const size_t wake_at_;          // slots ready for a sleeping side before it is woken
  std::vector<bool> handed_out_;  // the producer's only: the slots to clear
  std::atomic<size_t> used_{0};   // slots in handed_out_
  std::vector<size_t> lengths_;   // each written before its slot is handed over
  // Slots handed over, and slots freed, so far: the producer's next slot is
  // published_ % slots, the consumer's released_ % slots.
  std::atomic<uint64_t> published_{0};
  std::atomic<uint64_t> released_{0};
  std::atomic<bool> ended_{false};
  std::atomic<bool> abandoned_{false};
  plat::Bell to_producer_;         // slots were freed, or the ring abandoned
  plat::Bell to_consumer_;         // slots were handed over, or the ring ended or was abandoned
  std::span<const uint8_t> left_;  // read(): the rest of the slot being read
  bool reading_ = false;
};

}  // namespace streams

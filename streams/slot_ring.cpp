// The slot ring: the slots in flight are those counted from released_ up to
// published_; the producer's next slot is the one after them. Each side
// stores its count before it looks at the other's, and rings the other
// side's bell, which wakes it only if it sleeps.
#include "streams/slot_ring.h"

#include <algorithm>
#include <cstring>
#include <string.h>  // explicit_bzero

namespace streams {

RingBuffers::~RingBuffers() { fit(0, 0); }

void RingBuffers::fit(size_t slots, size_t slot_size) {
  if (slot_size_ == slot_size && buffers_.size() == slots) return;
  for (const std::unique_ptr<uint8_t[]>& buffer : buffers_) {
    if (buffer) explicit_bzero(buffer.get(), slot_size_);
  }
  buffers_.clear();
  buffers_.resize(slots);
  slot_size_ = slot_size;
}

std::vector<std::span<const uint8_t>> RingBuffers::bytes_held() const {
  std::vector<std::span<const uint8_t>> held;
  for (const std::unique_ptr<uint8_t[]>& buffer : buffers_) {
    if (buffer) held.emplace_back(buffer.get(), slot_size_);
  }
  return held;
}

SlotRing::SlotRing(size_t slots, size_t slot_size, RingBuffers* buffers)
    : slot_size_(slot_size), buffers_(buffers != nullptr ? buffers->buffers_ : own_.buffers_),
      wake_at_(std::max<size_t>(1, slots / 2)), handed_out_(slots), lengths_(slots) {
  (buffers != nullptr ? *buffers : own_).fit(slots, slot_size);
}

SlotRing::~SlotRing() {
  for (size_t k = 0; k < buffers_.size(); ++k) {
    if (handed_out_[k]) explicit_bzero(buffers_[k].get(), slot_size_);
  }
}

std::span<uint8_t> SlotRing::free_slot() {
  const uint64_t next = published_.load();  // the producer's own count
  const size_t slots = buffers_.size();
  to_producer_.wait_until([&] { return next - released_.load() < slots || abandoned_.load(); });
  if (abandoned_.load()) return {};
  // The producer's slot is touched by no one else until publish().
  const size_t slot = next % slots;
  if (!handed_out_[slot]) {
    handed_out_[slot] = true;
    ++used_;
  }
  std::unique_ptr<uint8_t[]>& buffer = buffers_[slot];
  if (!buffer) buffer = std::make_unique_for_overwrite<uint8_t[]>(slot_size_);
  return {buffer.get(), slot_size_};
}

void SlotRing::publish(size_t length) {
  const uint64_t next = published_.load();
  lengths_[next % buffers_.size()] = length;
  published_.store(next + 1);
  if (next + 1 - released_.load() >= wake_at_) to_consumer_.ring_one();
}

void SlotRing::end() {
  ended_.store(true);
  to_consumer_.ring_all();
}

std::optional<std::span<const uint8_t>> SlotRing::filled_slot() {
  const uint64_t oldest = released_.load();  // the consumer's own count
  to_consumer_.wait_until([&] { return published_.load() > oldest || ended_.load() || abandoned_.load(); });
  // An end is stored after the last slot was handed over, so a slot seen
  // after it is there.
  if (abandoned_.load() || published_.load() == oldest) return std::nullopt;
  const size_t slot = oldest % buffers_.size();
  return std::span<const uint8_t>(buffers_[slot].get(), lengths_[slot]);
}

void SlotRing::release() {
  const uint64_t freed = released_.load() + 1;
  released_.store(freed);
  if (buffers_.size() - (published_.load() - freed) >= wake_at_) to_producer_.ring_one();
}

std::optional<size_t> SlotRing::read(std::span<uint8_t> into) {
  while (!reading_) {
    const std::optional<std::span<const uint8_t>> slot = filled_slot();
    if (!slot) {
      if (abandoned()) return std::nullopt;
      return 0;
    }
    left_ = *slot;
    reading_ = !left_.empty();
    if (!reading_) release();
  }
  const size_t n = std::min(left_.size(), into.size());
  std::memcpy(into.data(), left_.data(), n);
  left_ = left_.subspan(n);
  if (left_.empty()) {
    release();
    reading_ = false;
  }
  return n;
}

void SlotRing::abandon() {
  abandoned_.store(true);
  to_producer_.ring_all();
  to_consumer_.ring_all();
}

}  // namespace streams

// The slot ring: the slots in flight are the `filled_` ones from `oldest_`
// on; the producer's next slot is the one after them.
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
      handed_out_(slots), lengths_(slots) {
  (buffers != nullptr ? *buffers : own_).fit(slots, slot_size);
}

SlotRing::~SlotRing() {
  for (size_t k = 0; k < buffers_.size(); ++k) {
    if (handed_out_[k]) explicit_bzero(buffers_[k].get(), slot_size_);
  }
}

std::span<uint8_t> SlotRing::free_slot() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return filled_ < buffers_.size() || abandoned_; });
  if (abandoned_) return {};
  // The producer's slot is touched by no one else until publish().
  const size_t slot = (oldest_ + filled_) % buffers_.size();
  handed_out_[slot] = true;
  lock.unlock();
  std::unique_ptr<uint8_t[]>& buffer = buffers_[slot];
  if (!buffer) buffer = std::make_unique_for_overwrite<uint8_t[]>(slot_size_);
  return {buffer.get(), slot_size_};
}

void SlotRing::publish(size_t length) {
  const std::lock_guard lock(mutex_);
  lengths_[(oldest_ + filled_) % buffers_.size()] = length;
  ++filled_;
  changed_.notify_all();
}

void SlotRing::end() {
  const std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

std::optional<std::span<const uint8_t>> SlotRing::filled_slot() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return filled_ > 0 || ended_ || abandoned_; });
  if (abandoned_ || filled_ == 0) return std::nullopt;
  return std::span<const uint8_t>(buffers_[oldest_].get(), lengths_[oldest_]);
}

void SlotRing::release() {
  const std::lock_guard lock(mutex_);
  oldest_ = (oldest_ + 1) % buffers_.size();
  --filled_;
  changed_.notify_all();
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
  const std::lock_guard lock(mutex_);
  abandoned_ = true;
  changed_.notify_all();
}

size_t SlotRing::slots_used() {
  const std::lock_guard lock(mutex_);
  return static_cast<size_t>(std::count(handed_out_.begin(), handed_out_.end(), true));
}

bool SlotRing::abandoned() {
  const std::lock_guard lock(mutex_);
  return abandoned_;
}

}  // namespace streams

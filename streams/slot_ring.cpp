// The slot ring: the slots in flight are the `filled_` ones from `oldest_`
// on; the producer's next slot is the one after them.
#include "streams/slot_ring.h"

#include <algorithm>
#include <cstring>
#include <string.h>  // explicit_bzero

namespace streams {

SlotRing::SlotRing(size_t slots, size_t slot_size)
    : slot_size_(slot_size), buffers_(slots), lengths_(slots) {}

SlotRing::~SlotRing() {
  for (const std::unique_ptr<uint8_t[]>& buffer : buffers_) {
    if (buffer) explicit_bzero(buffer.get(), slot_size_);
  }
}

std::span<uint8_t> SlotRing::free_slot() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return filled_ < buffers_.size() || abandoned_; });
  if (abandoned_) return {};
  // The producer's slot is touched by no one else until publish().
  std::unique_ptr<uint8_t[]>& buffer = buffers_[(oldest_ + filled_) % buffers_.size()];
  lock.unlock();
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
  return static_cast<size_t>(std::count_if(buffers_.begin(), buffers_.end(),
                                           [](const auto& buffer) { return buffer != nullptr; }));
}

bool SlotRing::abandoned() {
  const std::lock_guard lock(mutex_);
  return abandoned_;
}

}  // namespace streams

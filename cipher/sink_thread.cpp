// The writing thread's ring: the caller fills one slot at a time and hands
// it over; the writing thread writes the slots in order and frees them.
#include "cipher/sink_thread.h"

#include <algorithm>
#include <cstring>
#include <string.h>  // explicit_bzero

namespace cipher {

SinkThread::SinkThread(FileSink& file, Checksum* sum) : file_(file), sum_(sum) {
  for (std::vector<uint8_t>& slot : slots_) slot.resize(kSlotSize);
  // Started last, since run() may use the slots at once.
  thread_ = std::thread([this] { run(); });
}

SinkThread::~SinkThread() {
  // Wakes a writing thread that waits for a slot, as the join could otherwise wait forever.
  stop(true);
  if (thread_.joinable()) thread_.join();
  for (std::vector<uint8_t>& slot : slots_) explicit_bzero(slot.data(), slot.size());
}

bool SinkThread::write(std::span<const uint8_t> bytes) {
  if (sum_ != nullptr) sum_->update(bytes);
  while (!bytes.empty()) {
    const size_t n = std::min(bytes.size(), kSlotSize - used_);
    std::memcpy(slots_[filling_].data() + used_, bytes.data(), n);
    used_ += n;
    bytes = bytes.subspan(n);
    // A full slot goes at once, so used_ is below kSlotSize on each pass and n is never 0.
    if (used_ == kSlotSize && !hand_over()) return false;
  }
  return true;
}

bool SinkThread::hand_over() {
  std::unique_lock lock(mutex_);
  lengths_[filling_] = used_;
  ++filled_;
  changed_.notify_all();
  changed_.wait(lock, [this] { return filled_ < kSlots || failed_; });
  // The first free slot follows the filled ones: with oldest_ 3 and filled_ 2, slots 3 and 0 are
  // taken and (3 + 2) % 4 gives 1.
  filling_ = (oldest_ + filled_) % kSlots;
  used_ = 0;
  return !failed_;
}

bool SinkThread::next_filled(size_t& slot) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return filled_ > 0 || ended_ || abandoned_; });
  // After a plain end the filled slots are still given out until none is left; abandoning drops
  // them.
  if (abandoned_ || filled_ == 0) return false;
  slot = oldest_;
  return true;
}

void SinkThread::run() {
  size_t slot = 0;
  bool wrote = true;
  while (wrote && next_filled(slot)) {
    // Written without the lock, so that the caller can fill other slots meanwhile; this one stays
    // counted in filled_ until the write returns.
    wrote = file_.write(std::span(slots_[slot].data(), lengths_[slot]));
    const std::lock_guard lock(mutex_);
    oldest_ = (oldest_ + 1) % kSlots;
    --filled_;
    failed_ = !wrote;
    changed_.notify_all();
  }
  bool abandoned = false;
  {
    const std::lock_guard lock(mutex_);
    abandoned = abandoned_;
  }
  if (!wrote || abandoned || file_.flush()) return;
  const std::lock_guard lock(mutex_);
  failed_ = true;
}

void SinkThread::stop(bool abandon) {
  const std::lock_guard lock(mutex_);
  ended_ = true;
  abandoned_ = abandoned_ || abandon;
  changed_.notify_all();
}

bool SinkThread::finish() {
  if (used_ > 0) (void)hand_over();
  stop(false);
  thread_.join();
  // Needs no lock: the writing thread, which alone sets failed_, has been joined.
  return !failed_;
}

}  // namespace cipher

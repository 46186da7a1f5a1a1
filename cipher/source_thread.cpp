// The reading thread's ring: the reading thread fills the free slots in
// order; the caller gives out the oldest and frees it once given in full.
#include "cipher/source_thread.h"

#include <algorithm>
#include <cstring>
#include <string.h>  // explicit_bzero

#include "cipher/disk.h"
#include "platform/process.h"

namespace cipher {

SourceThread::SourceThread(plat::File& file, Checksum* sum, ByteCounter counted, HaltCheck halt)
    : file_(file), sum_(sum), counted_(std::move(counted)), halt_(std::move(halt)) {
  for (std::vector<uint8_t>& slot : slots_) slot.resize(kSlotSize);
  thread_ = std::thread([this] { run(); });
}

SourceThread::~SourceThread() {
  stop();
  for (std::vector<uint8_t>& slot : slots_) explicit_bzero(slot.data(), slot.size());
}

void SourceThread::stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

bool SourceThread::free_slot(size_t& slot) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return filled_ < kSlots || stopping_; });
  if (stopping_) return false;
  slot = (oldest_ + filled_) % kSlots;
  return true;
}

void SourceThread::run() {
  size_t slot = 0;
  while (free_slot(slot)) {
    const plat::Result<size_t> got = disk::read(file_, slots_[slot]);
    if (got && sum_ != nullptr) sum_->update(std::span(slots_[slot].data(), *got));
    const std::lock_guard lock(mutex_);
    if (!got) {
      failure_ = got.status();
      ended_ = true;
    } else {
      lengths_[slot] = *got;
      ++filled_;
      ended_ = *got < kSlotSize;
    }
    changed_.notify_all();
    if (ended_) return;
  }
}

bool SourceThread::next_read() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return filled_ > 0 || ended_ || stopping_; });
  if (filled_ > 0 && !stopping_) return true;
  status_ = failure_;
  return false;
}

void SourceThread::release_taken() {
  const std::lock_guard lock(mutex_);
  oldest_ = (oldest_ + 1) % kSlots;
  --filled_;
  taken_ = false;
  changed_.notify_all();
}

long SourceThread::read(std::span<uint8_t> buf) {
  size_t given = 0;
  while (given < buf.size()) {
    if (!taken_) {
      halted_ = halt_ ? halt_() : (plat::termination_requested() != 0 ? Halt::interrupted : Halt::none);
      if (halted_ != Halt::none) return -1;
      if (!next_read()) {
        if (!status_.ok() || stopping_) return -1;
        break;
      }
      taken_ = true;
      given_ = 0;
    }
    // The oldest slot is the caller's until it is released.
    const size_t n = std::min(lengths_[oldest_] - given_, buf.size() - given);
    std::memcpy(buf.data() + given, slots_[oldest_].data() + given_, n);
    given_ += n;
    given += n;
    if (given_ == lengths_[oldest_]) release_taken();
  }
  if (counted_) counted_(given);
  return static_cast<long>(given);
}

}  // namespace cipher

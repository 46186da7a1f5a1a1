// The read-back ring: the road's thread reads what it wrote into a free
// buffer and publishes it; the checking thread reads the buffers through in
// order and frees them.
#include "cipher/readback.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string.h>  // explicit_bzero

#include "cipher/disk.h"

namespace cipher {

// Carries written bytes back from the file to a check running on its own thread, through a ring of
// buffers under one mutex and one condition variable. take_back() waits for a free slot, reads the
// file into it and publishes it. The check pulls from a Stream, whose give() copies out of the
// oldest filled slot and frees it once drained. finish() ends the stream and waits for the
// verdict, while the destructor abandons whatever is left.
class ReadBack::Stream final : public compress::ByteSource {
 public:
  explicit Stream(ReadBack& ring) : ring_(ring) {}
  [[nodiscard]] long read(std::span<uint8_t> buf) override {
    size_t given = 0;
    // Keeps going across slots, so a count short of the buffer means the stream has ended.
    while (given < buf.size()) {
      const long got = ring_.give(buf.subspan(given));
      if (got < 0) return -1;
      if (got == 0) break;
      given += static_cast<size_t>(got);
    }
    return static_cast<long>(given);
  }

 private:
  ReadBack& ring_;
};

ReadBack::ReadBack(plat::File& file, Check check) : file_(file) {
  for (std::vector<uint8_t>& slot : slots_) slot.resize(kChunk);
  thread_ = std::thread([this, check = std::move(check)] { run_check(check); });
}

ReadBack::~ReadBack() {
  // Abandoning wakes a check waiting in give() with -1. The buffers are wiped only after the join,
  // since the check may be reading them until then.
  end_stream(true);
  thread_.join();
  for (std::vector<uint8_t>& slot : slots_) explicit_bzero(slot.data(), slot.size());
}

void ReadBack::run_check(const Check& check) {
  Stream stream(*this);
  const bool right = check(stream);
  const std::lock_guard lock(mutex_);
  // Also releases a writer waiting in free_slot() when the check stops before reading everything.
  checked_ = true;
  verdict_ = right;
  changed_.notify_all();
}

plat::Status ReadBack::take_back(uint64_t offset, size_t length) {
  std::vector<uint8_t>* slot = free_slot();
  if (slot == nullptr) return {};  // the check has its verdict already
  const std::span<uint8_t> into(slot->data(), std::min(length, kChunk));
  const plat::Result<size_t> got = disk::read_at(file_, offset, into);
  if (!got) return got.status();
  if (*got != into.size()) return {plat::FileOp::read, EIO};
  publish(into.size());
  return {};
}

std::vector<uint8_t>* ReadBack::free_slot() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return filled_ < kSlots || checked_; });
  if (checked_) return nullptr;
  // Filled without the lock: give() cannot reach this slot until publish() counts it.
  return &slots_[head_];
}

void ReadBack::publish(size_t length) {
  const std::lock_guard lock(mutex_);
  lengths_[head_] = length;
  head_ = (head_ + 1) % kSlots;
  ++filled_;
  changed_.notify_all();
}

long ReadBack::give(std::span<uint8_t> into) {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return filled_ > 0 || ended_ || abandoned_; });
    if (abandoned_) return -1;
    // Slots still filled when the stream ends are given out first.
    if (filled_ == 0) return 0;
  }
  // The tail slot is the checking thread's until it is handed back below.
  const size_t n = std::min(into.size(), lengths_[tail_] - tail_used_);
  // With 100 bytes in the slot, 60 used and room for 64, this copies 40 and the slot is freed.
  std::memcpy(into.data(), slots_[tail_].data() + tail_used_, n);
  tail_used_ += n;
  if (tail_used_ == lengths_[tail_]) {
    const std::lock_guard lock(mutex_);
    tail_ = (tail_ + 1) % kSlots;
    tail_used_ = 0;
    --filled_;
    changed_.notify_all();
  }
  return static_cast<long>(n);
}

void ReadBack::end_stream(bool abandon) {
  const std::lock_guard lock(mutex_);
  ended_ = true;
  abandoned_ = abandoned_ || abandon;
  changed_.notify_all();
}

bool ReadBack::finish() {
  end_stream(false);
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return checked_; });
  return verdict_;
}

}  // namespace cipher

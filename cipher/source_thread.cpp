// The reading thread over a slot ring: it fills the free slots in order
// until the file ends or a read fails; the caller gives out the oldest and
// frees it once given in full.
#include "cipher/source_thread.h"

#include <algorithm>
#include <cstring>

#include "cipher/disk.h"
#include "platform/process.h"

namespace cipher {

SourceThread::SourceThread(plat::File& file, Checksum* sum, ByteCounter counted, HaltCheck halt)
    : file_(file), sum_(sum), counted_(std::move(counted)), halt_(std::move(halt)) {
  thread_ = std::thread([this] { run(); });
}

SourceThread::~SourceThread() { stop(); }

void SourceThread::stop() {
  stopped_ = true;
  ring_.abandon();
  if (thread_.joinable()) thread_.join();
}

void SourceThread::run() {
  for (;;) {
    const std::span<uint8_t> slot = ring_.free_slot();
    if (slot.empty()) return;  // stopped
    const plat::Result<size_t> got = disk::read(file_, slot);
    if (!got) {
      failure_ = got.status();
      ring_.end();
      return;
    }
    if (sum_ != nullptr) sum_->update(slot.first(*got));
    ring_.publish(*got);
    if (*got < slot.size()) {
      ring_.end();
      return;
    }
  }
}

long SourceThread::read(std::span<uint8_t> buf) {
  size_t given = 0;
  while (given < buf.size()) {
    if (!holding_) {
      halted_ = halt_ ? halt_() : (plat::termination_requested() != 0 ? Halt::interrupted : Halt::none);
      if (halted_ != Halt::none) return -1;
      const std::optional<std::span<const uint8_t>> slot = ring_.filled_slot();
      if (!slot) {
        status_ = failure_;
        if (!status_.ok() || stopped_) return -1;
        break;
      }
      left_ = *slot;
      holding_ = true;
    }
    const size_t n = std::min(left_.size(), buf.size() - given);
    std::memcpy(buf.data() + given, left_.data(), n);
    left_ = left_.subspan(n);
    given += n;
    if (left_.empty()) {
      ring_.release();
      holding_ = false;
    }
  }
  if (counted_) counted_(given);
  return static_cast<long>(given);
}

}  // namespace cipher

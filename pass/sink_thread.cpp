// The writing thread over a slot ring: the caller fills one slot at a time
// and hands it over; the writing thread writes the slots in order and frees
// them, and abandons the ring when the file fails.
#include "pass/sink_thread.h"

#include <algorithm>
#include <cstring>

namespace pass {

SinkThread::SinkThread(streams::FileSink& file, streams::Checksum* sum, streams::Lent lent)
    : file_(file), sum_(sum), ring_(kSlots, streams::kStreamBuffer, lent.buffers) {
  thread_ = plat::Crew::start(lent.crew, [this] { run(); });
}

SinkThread::~SinkThread() {
  if (!thread_.joinable()) return;
  ring_.abandon();
  thread_.join();
}

bool SinkThread::write(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const std::span<uint8_t> into = room();
    if (into.empty()) return false;  // the file failed
    const size_t n = std::min(bytes.size(), into.size());
    std::memcpy(into.data(), bytes.data(), n);
    if (!commit(n)) return false;
    bytes = bytes.subspan(n);
  }
  return true;
}

std::span<uint8_t> SinkThread::room() {
  if (filling_.empty()) {
    filling_ = ring_.free_slot();
    used_ = 0;
  }
  return filling_.subspan(used_);
}

bool SinkThread::commit(size_t n) {
  if (filling_.empty()) return n == 0;  // the file failed
  if (sum_ != nullptr) sum_->update(filling_.subspan(used_, n));
  used_ += n;
  if (used_ == filling_.size()) {
    ring_.publish(used_);
    filling_ = {};
  }
  return true;
}

void SinkThread::run() {
  uint64_t unsynced = 0;  // bytes written since the write-back last started
  while (const std::optional<std::span<const uint8_t>> slot = ring_.filled_slot()) {
    bool wrote = file_.write(*slot);
    unsynced += slot->size();
    ring_.release();
    if (wrote && unsynced >= kWritebackEvery) {
      wrote = file_.start_writeback();
      unsynced = 0;
    }
    if (!wrote) {
      failed_ = true;
      ring_.abandon();
      return;
    }
  }
  if (!ring_.abandoned() && !file_.flush()) failed_ = true;
}

bool SinkThread::finish() {
  if (!filling_.empty()) ring_.publish(used_);
  filling_ = {};
  ring_.end();
  thread_.join();
  return !failed_;
}

}  // namespace pass

// The writing thread over a slot ring: the caller fills one slot at a time
// and hands it over; the writing thread writes the slots in order and frees
// them, and abandons the ring when the file fails.
#include "streams/sink_thread.h"

#include <algorithm>
#include <cstring>

namespace streams {

SinkThread::SinkThread(FileSink& file, cipher::Checksum* sum) : file_(file), sum_(sum) {
  thread_ = std::thread([this] { run(); });
}

SinkThread::~SinkThread() {
  if (!thread_.joinable()) return;
  ring_.abandon();
  thread_.join();
}

bool SinkThread::write(std::span<const uint8_t> bytes) {
  if (sum_ != nullptr) sum_->update(bytes);
  while (!bytes.empty()) {
    if (filling_.empty()) {
      filling_ = ring_.free_slot();
      used_ = 0;
      if (filling_.empty()) return false;  // the file failed
    }
    const size_t n = std::min(bytes.size(), filling_.size() - used_);
    std::memcpy(filling_.data() + used_, bytes.data(), n);
    used_ += n;
    bytes = bytes.subspan(n);
    if (used_ == filling_.size()) {
      ring_.publish(used_);
      filling_ = {};
    }
  }
  return true;
}

void SinkThread::run() {
  while (const std::optional<std::span<const uint8_t>> slot = ring_.filled_slot()) {
    const bool wrote = file_.write(*slot);
    ring_.release();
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

}  // namespace streams

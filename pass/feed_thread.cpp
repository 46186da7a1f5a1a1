// The consuming thread over a slot ring: the caller fills one slot at a
// time and hands it over; the consumer reads the slots through as one
// stream and abandons the ring when it ends.
#include "pass/feed_thread.h"

#include <algorithm>
#include <cstring>

namespace pass {
namespace {

// The consumer's stream over the ring.
class Fed final : public compress::ByteSource {
 public:
  explicit Fed(streams::SlotRing& ring) : ring_(ring) {}
  [[nodiscard]] long read(std::span<uint8_t> buf) override {
    size_t given = 0;
    while (given < buf.size()) {
      const std::optional<size_t> got = ring_.read(buf.subspan(given));
      if (!got) return -1;
      if (*got == 0) break;
      given += *got;
    }
    return static_cast<long>(given);
  }

 private:
  streams::SlotRing& ring_;
};

}  // namespace

FeedThread::FeedThread(Consume consume, streams::Checksum* sum, streams::Lent lent)
    : sum_(sum), ring_(kSlots, streams::kStreamBuffer, lent.buffers) {
  thread_ = plat::Crew::start(lent.crew, [this, consume = std::move(consume)] {
    Fed fed(ring_);
    verdict_ = consume(fed);
    ring_.abandon();  // the writer passes nothing on any more
  });
}

FeedThread::~FeedThread() { abandon(); }

bool FeedThread::write(std::span<const uint8_t> bytes) {
  if (sum_ != nullptr) sum_->update(bytes);
  while (!bytes.empty()) {
    if (filling_.empty()) {
      filling_ = ring_.free_slot();
      used_ = 0;
      if (filling_.empty()) return false;  // the consumer has ended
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

bool FeedThread::finish() {
  if (!thread_.joinable()) return verdict_;
  if (!filling_.empty()) ring_.publish(used_);
  filling_ = {};
  ring_.end();
  thread_.join();
  return verdict_;
}

void FeedThread::abandon() {
  if (!thread_.joinable()) return;
  filling_ = {};
  ring_.abandon();
  thread_.join();
  verdict_ = false;
}

}  // namespace pass

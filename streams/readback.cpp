// The read-back over a slot ring: the writing thread reads what it wrote
// into a free slot and hands it over; the checking thread reads the slots
// through in order.
#include "streams/readback.h"

#include <algorithm>
#include <cerrno>


namespace streams {

// The checking thread's stream over the ring.
class ReadBack::Stream final : public compress::ByteSource {
 public:
  explicit Stream(SlotRing& ring) : ring_(ring) {}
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
  SlotRing& ring_;
};

ReadBack::ReadBack(plat::File& file, Check check) : file_(file) {
  thread_ = std::thread([this, check = std::move(check)] {
    Stream stream(ring_);
    verdict_ = check(stream);
    ring_.abandon();  // the writing thread passes nothing on any more
  });
}

ReadBack::~ReadBack() {
  if (!thread_.joinable()) return;
  ring_.abandon();
  thread_.join();
}

plat::Status ReadBack::take_back(uint64_t offset, size_t length) {
  const std::span<uint8_t> slot = ring_.free_slot();
  if (slot.empty()) return {};  // the check has its verdict already
  const std::span<uint8_t> into = slot.first(std::min(length, kChunk));
  const plat::Result<size_t> got = file_.read_full_at(offset, into);
  if (!got) return got.status();
  if (*got != into.size()) return {plat::FileOp::read, EIO};
  ring_.publish(into.size());
  return {};
}

bool ReadBack::finish() {
  ring_.end();
  thread_.join();
  return verdict_;
}

}  // namespace streams

// The roads' byte streams over files, the transform and a checksum.
#include "cipher/streams.h"

#include "cipher/disk.h"
#include "platform/process.h"

namespace cipher {

long FileSource::read(std::span<uint8_t> buf) {
  if (plat::termination_requested() != 0) {
    interrupted_ = true;
    return -1;
  }
  const ssize_t got = disk::read(file_, buf);
  if (got < 0) return -1;
  // Only the bytes read count: a short read leaves the rest of buf out of the sum and the count.
  const auto bytes = buf.first(static_cast<size_t>(got));
  if (sum_ != nullptr) sum_->update(bytes);
  if (counted_) counted_(bytes.size());
  return static_cast<long>(got);
}

bool FileSink::write(std::span<const uint8_t> bytes) {
  if (!disk::write(file_, bytes)) return false;
  // Comes after the write, so a failed write adds nothing to the sum.
  if (sum_ != nullptr) sum_->update(bytes);
  return true;
}

long TransformSource::read(std::span<uint8_t> buf) {
  const long got = inner_.read(buf);
  // Works in place on the bytes read; an end (0) or a failure (-1) passes through without a call
  // to the transform.
  if (got > 0) transform_.apply(buf.first(static_cast<size_t>(got)));
  return got;
}

bool ChecksumSink::write(std::span<const uint8_t> bytes) {
  sum_.update(bytes);
  return true;
}

}  // namespace cipher

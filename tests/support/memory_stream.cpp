// Memory-backed byte streams.
#include "tests/support/memory_stream.h"

#include <algorithm>
#include <cstring>

namespace test_support {

// Copies at most what is left: 10 bytes read through a 4-byte buffer come as 4, 4, 2, then 0 at
// the end.
long MemorySource::read(std::span<uint8_t> buf) {
  const size_t n = std::min(buf.size(), bytes_.size() - pos_);
  if (n != 0) std::memcpy(buf.data(), bytes_.data() + pos_, n);
  pos_ += n;
  return static_cast<long>(n);
}

bool MemorySink::write(std::span<const uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return true;
}

// Counting comes before the comparison, so calls number from 1 and a fail_on_ of 0 matches none; a
// failed read leaves inner_'s position unmoved.
long FailingSource::read(std::span<uint8_t> buf) { return ++reads_ == fail_on_ ? -1 : inner_.read(buf); }

// The && skips inner_ on the refused call, so its bytes are not kept.
bool FailingSink::write(std::span<const uint8_t> bytes) { return ++writes_ != fail_on_ && inner_.write(bytes); }

}  // namespace test_support

// Byte streams the container reads from and writes to, so that the same
// container code runs over files, memory and the cipher's transforms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace compress {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to buf.size() bytes, fewer only at the end; returns the count,
  // or -1 on a read failure.
  [[nodiscard]] virtual long read(std::span<uint8_t> buf) = 0;
};

// Reads from `in` until `buf` is full or the source ends, as a pipe may give
// a few bytes a read: the count, or -1 when a read fails.
[[nodiscard]] inline long read_full(ByteSource& in, std::span<uint8_t> buf) {
  size_t got = 0;
  while (got < buf.size()) {
    const long n = in.read(buf.subspan(got));
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<long>(got);
}

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Takes every byte or reports failure.
  [[nodiscard]] virtual bool write(std::span<const uint8_t> bytes) = 0;
  // A sink with buffers of its own may lend the room for its next bytes, so
  // that a caller that has to transform them anyway writes them there in
  // one pass: the caller fills the room from its start and hands over the
  // first n bytes with commit(n). Empty (the default) when the sink lends
  // none, or has failed; write() is then the way in.
  [[nodiscard]] virtual std::span<uint8_t> room() { return {}; }
  // Takes the first n bytes of the room() just lent, as write() would take
  // them; false when the sink has failed.
  [[nodiscard]] virtual bool commit(size_t n) { return n == 0; }
};

}  // namespace compress

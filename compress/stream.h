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

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Takes every byte or reports failure.
  [[nodiscard]] virtual bool write(std::span<const uint8_t> bytes) = 0;
};

}  // namespace compress

// Byte streams over memory: a source that reads a fixed span and a sink that
// appends to a vector, for tests, fuzzers and benchmarks.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "compress/stream.h"

namespace test_support {

// Reads the bytes of a span, which must outlive it, front to back.
class MemorySource : public compress::ByteSource {
 public:
  explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  [[nodiscard]] long read(std::span<uint8_t> buf) override;
  // How many bytes have been read so far.
  [[nodiscard]] size_t consumed() const { return pos_; }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

// Appends every byte written to bytes().
class MemorySink : public compress::ByteSink {
 public:
  [[nodiscard]] bool write(std::span<const uint8_t> bytes) override;
  [[nodiscard]] const std::vector<uint8_t>& bytes() const { return bytes_; }
  // Forgets what was written, keeping the storage.
  void clear() { bytes_.clear(); }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace test_support

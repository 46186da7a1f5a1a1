// Byte streams over memory: a source that reads a fixed span and a sink that
// appends to a vector, for tests, fuzzers and benchmarks; and the same that
// fail on a chosen call, for the tests of failed streams.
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

// A MemorySource whose nth read, from 1, fails (returns -1); 0: none does.
class FailingSource : public compress::ByteSource {
 public:
  FailingSource(std::span<const uint8_t> bytes, int fail_on_read) : inner_(bytes), fail_on_(fail_on_read) {}
  [[nodiscard]] long read(std::span<uint8_t> buf) override;
  // How many reads were asked for, the failed one included.
  [[nodiscard]] int reads() const { return reads_; }

 private:
  MemorySource inner_;
  int fail_on_;
  int reads_ = 0;
};

// A MemorySink that counts its writes and refuses the nth, from 1, keeping
// what came before it and after; 0: it refuses none.
class FailingSink : public compress::ByteSink {
 public:
  explicit FailingSink(int fail_on_write = 0) : fail_on_(fail_on_write) {}
  [[nodiscard]] bool write(std::span<const uint8_t> bytes) override;
  // How many writes were asked for, the refused one included.
  [[nodiscard]] int writes() const { return writes_; }
  [[nodiscard]] const std::vector<uint8_t>& bytes() const { return inner_.bytes(); }

 private:
  MemorySink inner_;
  int fail_on_;
  int writes_ = 0;
};

}  // namespace test_support

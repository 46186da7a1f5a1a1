// Byte streams of the roads: files read and written through the cipher's
// checked operations, with a checksum, a progress count and a stop on a
// termination request; the transform as a stream; a checksum-only sink.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <utility>

#include "cipher/checksum.h"
#include "cipher/format.h"
#include "compress/stream.h"
#include "platform/file.h"

namespace cipher {

// Called with the number of bytes a stream has just passed on.
using ByteCounter = std::function<void(uint64_t bytes)>;

// Reads an open file. Takes the bytes into `sum` and `counted` when given.
// Reports a failed read when a termination is requested before a read, and
// says so through interrupted(), so that a road stops at a block boundary.
class FileSource final : public compress::ByteSource {
 public:
  explicit FileSource(plat::File& file, Checksum* sum = nullptr, ByteCounter counted = {})
      : file_(file), sum_(sum), counted_(std::move(counted)) {}
  [[nodiscard]] long read(std::span<uint8_t> buf) override;
  [[nodiscard]] bool interrupted() const { return interrupted_; }

 private:
  plat::File& file_;
  Checksum* sum_;
  ByteCounter counted_;
  bool interrupted_ = false;
};

// Writes an open file; takes the bytes into `sum` when given.
class FileSink final : public compress::ByteSink {
 public:
  explicit FileSink(plat::File& file, Checksum* sum = nullptr) : file_(file), sum_(sum) {}
  [[nodiscard]] bool write(std::span<const uint8_t> bytes) override;

 private:
  plat::File& file_;
  Checksum* sum_;
};

// Deciphers (or enciphers: the step is the same) the bytes of another source.
class TransformSource final : public compress::ByteSource {
 public:
  TransformSource(compress::ByteSource& inner, Transform& transform)
      : inner_(inner), transform_(transform) {}
  [[nodiscard]] long read(std::span<uint8_t> buf) override;

 private:
  compress::ByteSource& inner_;
  Transform& transform_;
};

// Takes bytes into a checksum only.
class ChecksumSink final : public compress::ByteSink {
 public:
  explicit ChecksumSink(Checksum& sum) : sum_(sum) {}
  [[nodiscard]] bool write(std::span<const uint8_t> bytes) override;

 private:
  Checksum& sum_;
};

}  // namespace cipher

// The length and CRC-32C of a byte stream, taken when data is first read and
// compared when the result is read back before the original is destroyed.
#pragma once

#include <cstdint>
#include <span>

namespace streams {

class Checksum {
 public:
  // Takes the next bytes of the stream.
  void update(std::span<const uint8_t> bytes);
  [[nodiscard]] uint32_t crc() const { return ~crc_; }
  [[nodiscard]] uint64_t length() const { return length_; }
  friend bool operator==(const Checksum& a, const Checksum& b) {
    return a.crc_ == b.crc_ && a.length_ == b.length_;
  }

 private:
  uint32_t crc_ = 0xFFFFFFFFu;
  uint64_t length_ = 0;
};

// Folds `bytes` into a running CRC-32C register (no pre- or post-inversion)
// with tables, eight bytes at a time: the form used where the processor has
// no CRC instruction. Checksum::update gives the same values either way.
[[nodiscard]] uint32_t crc32c_by_table(uint32_t crc, std::span<const uint8_t> bytes);

}  // namespace streams

// The length and CRC-32 of a byte stream, taken when data is first read and
// compared when the result is read back before the original is destroyed.
#pragma once

#include <cstdint>
#include <span>

namespace cipher {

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

}  // namespace cipher

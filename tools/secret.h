// Secrets the key block helpers hold (a passphrase, the key stretched from
// it, an unsealed key block): fixed-size buffers in memory that libsodium
// keeps out of swap and out of core files and wipes when it frees them.
#pragma once

#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>

namespace tools {

// N bytes of guarded memory, zeros at first. Moves, never copies.
template <size_t N>
class Secret {
 public:
  Secret() : bytes_(static_cast<uint8_t*>(sodium_malloc(N))) {
    if (bytes_ == nullptr) throw std::bad_alloc();
    sodium_memzero(bytes_, N);
  }
  ~Secret() { sodium_free(bytes_); }
  Secret(Secret&& other) noexcept : bytes_(other.bytes_) { other.bytes_ = nullptr; }
  Secret& operator=(Secret&&) = delete;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;

  [[nodiscard]] std::span<uint8_t, N> span() { return std::span<uint8_t, N>(bytes_, N); }
  [[nodiscard]] std::span<const uint8_t, N> span() const { return std::span<const uint8_t, N>(bytes_, N); }
  [[nodiscard]] uint8_t* data() { return bytes_; }
  [[nodiscard]] const uint8_t* data() const { return bytes_; }
  void wipe() { sodium_memzero(bytes_, N); }

 private:
  uint8_t* bytes_;
};

}  // namespace tools

// The key block's fingerprint, cut from libsodium's SHA-256 of a fixed label
// followed by the block.
#include "cipher/fingerprint.h"

#include <sodium.h>

#include <array>
#include <cstring>

namespace cipher {

namespace {

// The label ends with its zero byte, which is hashed too: the fingerprints
// of every copy made so far were taken that way.
constexpr char kFingerprintLabel[] = "QUARDEL key block fingerprint 1";

}  // namespace

std::string key_fingerprint(std::span<const uint8_t, kKeyBlockSize> block) {
  // crypto_hash_sha256 never fails: it only reads memory and computes.
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(kFingerprintLabel),
                            sizeof(kFingerprintLabel));
  crypto_hash_sha256_update(&state, block.data(), block.size());
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256_final(&state, digest.data());
  sodium_memzero(&state, sizeof(state));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < kFingerprintDigits / 2; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0F];
  }
  return out;
}

std::string key_fingerprint(const KeyBlock& block) {
  return key_fingerprint(std::span<const uint8_t, kKeyBlockSize>(
      reinterpret_cast<const uint8_t*>(&block), kKeyBlockSize));
}

}  // namespace cipher

// The key block's fingerprint: a short name for one copy's key material that
// tells copies apart and checks a backup without revealing the key.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "cipher/keyblock.h"

namespace cipher {

// Hex digits of the fingerprint: the first 8 bytes of the digest.
inline constexpr size_t kFingerprintDigits = 16;

// The fingerprint of a key block's bytes: 16 lower-case hex digits of the
// SHA-256 digest of a fixed label followed by the block. A one-way hash of
// the whole block gives nothing of the bytes back, and 64 bits keep two
// copies' fingerprints apart. A guess at the block can be tested against it,
// at the cost of a 10 KiB digest per guess: no cheaper than against the
// check block of any file the copy encrypted.
[[nodiscard]] std::string key_fingerprint(std::span<const uint8_t, kKeyBlockSize> block);
[[nodiscard]] std::string key_fingerprint(const KeyBlock& block);

}  // namespace cipher

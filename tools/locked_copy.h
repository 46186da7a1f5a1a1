// A locked personal copy's seal: the key block sealed under a key stretched
// from a passphrase (Argon2id, libsodium), kept after the program's ELF
// image, where the loader never looks, so that the one file is complete
// and holds no key material. The program's own block holds the
// distribution block meanwhile, as a copy never initialized does.
//
// The seal, kSealSize bytes at the file's very end, all numbers little-endian:
//
//   offset  size   field
//        0    16   kSealMagic
//       16     4   version (1)
//       20     4   Argon2 algorithm (crypto_pwhash_ALG_ARGON2ID13)
//       24     8   Argon2id operations limit
//       32     8   Argon2id memory limit, bytes
//       40    16   salt
//       56    24   XChaCha20-Poly1305 nonce
//       80    16   the unsealed block's fingerprint, 16 hex digits
//       96 10067   the sealed block: 10051 bytes and the 16-byte tag
//    10163     8   kSealSize
//    10171     8   kSealEnd
//
// The first 96 bytes are the sealing's associated data: a changed limit,
// salt or fingerprint fails the unsealing as a changed byte of the block does.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "cipher/fingerprint.h"
#include "cipher/keyblock.h"
#include "tools/elf_keyblock.h"
#include "tools/secret.h"

namespace tools {

inline constexpr char kSealMagic[16] = "QUARDEL sealed\n";
inline constexpr char kSealEnd[8] = {'Q', 'D', 'S', 'E', 'A', 'L', '0', '1'};
inline constexpr size_t kSaltSize = crypto_pwhash_SALTBYTES;
inline constexpr size_t kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
inline constexpr size_t kSealedBlockSize = cipher::kKeyBlockSize + crypto_aead_xchacha20poly1305_ietf_ABYTES;
inline constexpr size_t kSealHeaderSize = 96;
inline constexpr size_t kSealSize = kSealHeaderSize + kSealedBlockSize + 16;
static_assert(kSaltSize == 16 && kNonceSize == 24);

// How hard the passphrase is stretched: Argon2id's passes and memory.
struct Limits {
  uint64_t ops = 0;
  uint64_t mem = 0;
};
// libsodium's "sensitive" limits (4 passes over 1 GiB), which every seal
// keyblock_lock makes uses.
inline constexpr Limits kSensitiveLimits{crypto_pwhash_OPSLIMIT_SENSITIVE, crypto_pwhash_MEMLIMIT_SENSITIVE};

// The key a passphrase stretches to, and the block itself, held in locked
// memory that is wiped when freed.
using SealKey = Secret<crypto_aead_xchacha20poly1305_ietf_KEYBYTES>;
using UnsealedBlock = Secret<cipher::kKeyBlockSize>;

// A seal read back from a file, its fields as the table above lays them out.
struct Seal {
  Limits limits;
  std::array<uint8_t, kSaltSize> salt{};
  std::array<uint8_t, kNonceSize> nonce{};
  std::string fingerprint;
  Bytes bytes;  // the whole seal, kSealSize bytes
};

// Whether `file` ends with a seal: the end mark at its last bytes.
[[nodiscard]] bool ends_with_seal(std::span<const uint8_t> file);
// The seal at the end of `file`, checked: its size, marks and version, and
// limits a seal ever holds. Throws Failure saying what is wrong.
[[nodiscard]] Seal read_seal(std::span<const uint8_t> file);

// A new random salt, for a new passphrase.
[[nodiscard]] std::array<uint8_t, kSaltSize> new_salt();
// Stretches `passphrase` with `salt` at `limits` into `key`. False when
// there is not enough memory for the limits.
[[nodiscard]] bool stretch(std::span<const uint8_t> passphrase, std::span<const uint8_t, kSaltSize> salt,
                           const Limits& limits, SealKey& key);

// Seals `block` under `key` (which `salt` and `limits` made) with a fresh
// nonce: the seal's kSealSize bytes.
[[nodiscard]] Bytes seal_block(std::span<const uint8_t, cipher::kKeyBlockSize> block, const SealKey& key,
                               std::span<const uint8_t, kSaltSize> salt, const Limits& limits);
// Unseals `seal` with `key` into `block`. False, `block` wiped, when the key
// is not the seal's (a wrong passphrase) or any byte of the seal changed,
// or the block's fingerprint is not the one the seal holds.
[[nodiscard]] bool unseal_block(const Seal& seal, const SealKey& key, UnsealedBlock& block);

}  // namespace tools

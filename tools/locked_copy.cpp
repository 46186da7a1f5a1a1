// Sealing and unsealing a key block, and reading a seal back from a file.
#include "tools/locked_copy.h"

#include <cstring>

namespace tools {

namespace {

// Turns a passphrase and a key block into the bytes appended to a locked copy, and back again.
// Sealing runs new_salt, stretch, then seal_block; opening runs read_seal, stretch with the salt
// and limits it found, then unseal_block. The functions share no state: what unsealing needs
// besides the passphrase travels in the seal's own header, so that header's layout must agree
// between seal_header and the offsets in read_seal.
constexpr uint32_t kSealVersion = 1;
// The largest memory limit a seal may ask for: more than any seal this
// helper makes, so that a damaged seal cannot make an unsealing take all
// of the machine's memory.
constexpr uint64_t kMemCeiling = uint64_t{4} << 30;
// Bounds the passes as kMemCeiling bounds the memory, so a damaged count cannot keep stretch
// running almost without end.
constexpr uint64_t kOpsCeiling = 64;

// Lowest byte first whatever the machine's own order: kSealSize, 10179 or 0x27C3, goes out as C3
// 27 and then six zero bytes.
void put_le(Bytes& out, uint64_t value, size_t size) {
  for (size_t i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Checks no bounds: the caller makes sure that offset + size lies within `in`, and size is at most
// 8. The widening to uint64_t comes before the shift, which would otherwise be done in int and
// lose the high bytes.
uint64_t get_le(std::span<const uint8_t> in, size_t offset, size_t size) {
  uint64_t value = 0;
  for (size_t i = 0; i < size; ++i) value |= uint64_t{in[offset + i]} << (8 * i);
  return value;
}

void put_bytes(Bytes& out, std::span<const uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

std::span<const uint8_t> as_bytes(const char* text, size_t size) {
  return {reinterpret_cast<const uint8_t*>(text), size};
}

// The seal's first 96 bytes: everything but the sealed block and the end.
Bytes seal_header(const Limits& limits, std::span<const uint8_t, kSaltSize> salt,
                  std::span<const uint8_t, kNonceSize> nonce, const std::string& fingerprint) {
  // The order of the puts is the layout, since no offsets are written here. The fingerprint must
  // be 16 characters, or the sealed block would not start at kSealHeaderSize, where unseal_block
  // looks for it.
  Bytes out;
  out.reserve(kSealSize);  // room first: GCC 12 warns falsely of an insert into an empty vector in Release
  put_bytes(out, as_bytes(kSealMagic, sizeof(kSealMagic)));
  put_le(out, kSealVersion, 4);
  put_le(out, crypto_pwhash_ALG_ARGON2ID13, 4);
  put_le(out, limits.ops, 8);
  put_le(out, limits.mem, 8);
  put_bytes(out, salt);
  put_bytes(out, nonce);
  put_bytes(out, as_bytes(fingerprint.data(), fingerprint.size()));
  return out;
}

bool limits_in_range(const Limits& limits) {
  return limits.ops >= crypto_pwhash_OPSLIMIT_MIN && limits.ops <= kOpsCeiling &&
         limits.mem >= crypto_pwhash_MEMLIMIT_MIN && limits.mem <= kMemCeiling;
}

}  // namespace

bool ends_with_seal(std::span<const uint8_t> file) {
  return file.size() >= sizeof(kSealEnd) &&
         std::memcmp(file.data() + file.size() - sizeof(kSealEnd), kSealEnd, sizeof(kSealEnd)) == 0;
}

Seal read_seal(std::span<const uint8_t> file) {
  // The size test must come before the subspan below: for a file shorter than a seal, file.size()
  // - kSealSize would wrap around.
  if (!ends_with_seal(file) || file.size() < kSealSize) throw Failure{"no seal at the end of the file"};
  const std::span<const uint8_t> s = file.subspan(file.size() - kSealSize);
  if (std::memcmp(s.data(), kSealMagic, sizeof(kSealMagic)) != 0 ||
      get_le(s, kSealSize - 16, 8) != kSealSize) {
    throw Failure{"the seal is damaged"};
  }
  if (get_le(s, 16, 4) != kSealVersion) throw Failure{"the seal is of a version this program does not know"};
  Seal seal;
  seal.limits = {get_le(s, 24, 8), get_le(s, 32, 8)};
  // These limits are used before anything can vouch for them: the tag is checked with the key, and
  // the key comes from stretching at these very limits. So the range is checked here, before
  // stretch sees them.
  if (get_le(s, 20, 4) != crypto_pwhash_ALG_ARGON2ID13 || !limits_in_range(seal.limits)) {
    throw Failure{"the seal's key stretching is damaged"};
  }
  std::memcpy(seal.salt.data(), s.data() + 40, kSaltSize);
  std::memcpy(seal.nonce.data(), s.data() + 56, kNonceSize);
  seal.fingerprint.assign(reinterpret_cast<const char*>(s.data() + 80), cipher::kFingerprintDigits);
  // Kept whole because unseal_block authenticates the header bytes exactly as they stood in the
  // file, not the fields parsed from them.
  seal.bytes.assign(s.begin(), s.end());
  return seal;
}

std::array<uint8_t, kSaltSize> new_salt() {
  std::array<uint8_t, kSaltSize> salt{};
  randombytes_buf(salt.data(), salt.size());
  return salt;
}

bool stretch(std::span<const uint8_t> passphrase, std::span<const uint8_t, kSaltSize> salt, const Limits& limits,
             SealKey& key) {
  return crypto_pwhash(key.data(), key.span().size(), reinterpret_cast<const char*>(passphrase.data()),
                       passphrase.size(), salt.data(), limits.ops, static_cast<size_t>(limits.mem),
                       crypto_pwhash_ALG_ARGON2ID13) == 0;
}

Bytes seal_block(std::span<const uint8_t, cipher::kKeyBlockSize> block, const SealKey& key,
                 std::span<const uint8_t, kSaltSize> salt, const Limits& limits) {
  std::array<uint8_t, kNonceSize> nonce{};
  randombytes_buf(nonce.data(), nonce.size());
  // Salt and limits are only recorded here, not used: they must be the ones `key` was stretched
  // with, or the right passphrase will later give another key.
  Bytes out = seal_header(limits, salt, nonce, cipher::key_fingerprint(block));
  const size_t sealed_at = out.size();
  out.resize(sealed_at + kSealedBlockSize);
  unsigned long long sealed_size = 0;
  // The header already in `out` is the associated data and the ciphertext lands right behind it in
  // the same buffer, so the resize has to come first: it may move the buffer.
  crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + sealed_at, &sealed_size, block.data(), block.size(),
                                             out.data(), sealed_at, nullptr, nonce.data(), key.data());
  put_le(out, kSealSize, 8);
  put_bytes(out, as_bytes(kSealEnd, sizeof(kSealEnd)));
  return out;
}

bool unseal_block(const Seal& seal, const SealKey& key, UnsealedBlock& block) {
  unsigned long long opened = 0;
  const uint8_t* sealed = seal.bytes.data() + kSealHeaderSize;
  // The order of the tests matters: the fingerprint is computed only over a block whose tag has
  // verified.
  const bool ok = crypto_aead_xchacha20poly1305_ietf_decrypt(block.data(), &opened, nullptr, sealed,
                                                             kSealedBlockSize, seal.bytes.data(),
                                                             kSealHeaderSize, seal.nonce.data(), key.data()) == 0 &&
                  opened == cipher::kKeyBlockSize &&
                  cipher::key_fingerprint(std::span<const uint8_t, cipher::kKeyBlockSize>(block.span())) ==
                      seal.fingerprint;
  if (!ok) block.wipe();
  return ok;
}

}  // namespace tools

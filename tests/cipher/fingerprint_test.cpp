// SHA-256 against the published test vectors, and the key block's
// fingerprint: short, stable for equal blocks, different for any changed byte.
#include "cipher/fingerprint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cipher {
namespace {

// Turns digests into lower-case hex text so that a failed SHA-256 comparison prints something
// readable. The digest cases pass through bytes() and hex(), while the fingerprint case compares
// the strings key_fingerprint() returns for one local block before and after single-bit changes.
// Those changes must be undone in between, since each result is meant to show one altered byte.
std::string hex(const Sha256Digest& d) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : d) {
    // High half first: 0xE3 gives "e3".
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(Sha256, MatchesThePublishedVectorsAcrossThePaddingBoundaries) {
  struct Case {
    std::vector<uint8_t> message;
    const char* digest;
  };
  // The million-byte message is exactly 15625 blocks of 64 bytes, so its padding needs a block of
  // its own.
  const std::vector<Case> cases = {
      {bytes(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {bytes("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the length no longer fits beside the marker in one block.
      {bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::vector<uint8_t>(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) EXPECT_EQ(hex(sha256(c.message)), c.digest) << c.message.size();
}

TEST(KeyFingerprint, IsSixteenHexDigitsThatChangeWithAnyByteOfTheBlock) {
  KeyBlock block = distribution_block();
  const std::string dist = key_fingerprint(block);
  EXPECT_EQ(dist.size(), kFingerprintDigits);
  EXPECT_EQ(dist.find_first_not_of("0123456789abcdef"), std::string::npos) << dist;
  EXPECT_EQ(key_fingerprint(distribution_block()), dist) << "equal blocks, equal fingerprints";

  block.check[0] ^= 1;
  const std::string phrase_changed = key_fingerprint(block);
  // A second XOR with 1 restores the byte; otherwise the next fingerprint would reflect both
  // changes.
  block.check[0] ^= 1;
  block.mutate[kMutateSize - 1] ^= 1;
  const std::string table_end_changed = key_fingerprint(block);
  EXPECT_NE(phrase_changed, dist);
  EXPECT_NE(table_end_changed, dist);
  EXPECT_NE(phrase_changed, table_end_changed);
}

}  // namespace
}  // namespace cipher

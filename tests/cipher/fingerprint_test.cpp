// The key block's fingerprint: the values copies have always shown, short,
// stable for equal blocks, different for any changed byte.
#include "cipher/fingerprint.h"

#include <gtest/gtest.h>

#include <string>

namespace cipher {
namespace {

// The fingerprints of two blocks as every copy made so far has shown them:
// a copy's fingerprint is how its owner recognises it and its backups, so
// the digest behind it never changes.
TEST(KeyFingerprint, KeepsTheValuesCopiesHaveAlwaysShown) {
  KeyBlock patterned = distribution_block();
  for (size_t i = 0; i < kCheckSize; ++i) patterned.check[i] = static_cast<char>('A' + i % 26);
  for (size_t i = 0; i < kMutateSize; ++i) patterned.mutate[i] = static_cast<uint8_t>(i * 7 % 256);
  EXPECT_EQ(key_fingerprint(distribution_block()), "36f315d2d9b72825");
  EXPECT_EQ(key_fingerprint(patterned), "8d9a4f7af0be3721");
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

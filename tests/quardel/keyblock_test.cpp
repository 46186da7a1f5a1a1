// The key block as the program links it: the distribution block, its layout
// without padding, the key material handed to the pipeline over it, and the
// sentinel test that tells a distribution copy.
#include "cipher/keyblock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace cipher {
namespace {

TEST(KeyBlock, TheLinkedBlockIsTheDistributionBlock) {
  const KeyBlock& block = key_block();
  // The two sizes add up: 51 bytes of check and 10000 of table make 10051. A padding byte between
  // or after them would break this or the offset below.
  EXPECT_EQ(sizeof(block), 10051u);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(block.mutate) - reinterpret_cast<const uint8_t*>(&block), 51);
  EXPECT_EQ(std::string(block.check), kDistributionPhrase);
  // Fifty characters leave the 51st byte of check for the terminating zero.
  EXPECT_EQ(std::strlen(block.check), 50u);
  for (char c : std::string(block.check)) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << int(c);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.mutate), 10), "4071936258");
  // ASSERT stops at the first non-zero byte, so a wrongly filled table gives one failure, not
  // thousands.
  for (size_t i = 10; i < kMutateSize; ++i) ASSERT_EQ(block.mutate[i], 0) << "table byte " << i;
  EXPECT_TRUE(holds_sentinel(block.mutate));
}

TEST(KeyBlock, KeyMaterialIsTheBlockItself) {
  const KeyBlock& block = key_block();
  const KeyMaterial keys = key_material(block);
  // Comparing addresses, not contents, shows that the material views the block; an equal copy
  // would fail.
  EXPECT_EQ(keys.check.data(), reinterpret_cast<const uint8_t*>(block.check));
  EXPECT_EQ(keys.mutate.data(), block.mutate);
  EXPECT_EQ(keys.check.size(), 51u);
  EXPECT_EQ(keys.mutate.size(), 10000u);
}

TEST(KeyBlock, HoldsSentinelComparesTheTableStartAsText) {
  struct Case {
    const char* name;
    std::vector<uint8_t> table;
    bool distribution;
  };
  // Writes the ten digits without a terminator, so the tail's first byte is the 11th byte the
  // comparison meets.
  const auto sentinel_then = [](std::vector<uint8_t> tail) {
    std::vector<uint8_t> t(10 + tail.size());
    std::copy_n(kSentinel, 10, t.begin());
    std::copy(tail.begin(), tail.end(), t.begin() + 10);
    return t;
  };
  std::vector<uint8_t> last_digit_changed = sentinel_then({0});
  // Index 9 is the tenth digit; the nine before it and the zero after it still match.
  last_digit_changed[9] ^= 1;
  // Held in a local because the first case takes both ends of its range from the same table.
  const auto dist = distribution_block();
  const std::vector<Case> cases = {
      {"distribution table", {dist.mutate, dist.mutate + kMutateSize}, true},
      {"digits then zero then anything", sentinel_then({0, 0x41, 0x42}), true},
      {"digits then a non-zero 11th byte", sentinel_then({0x31, 0}), false},
      {"last digit differs", last_digit_changed, false},
      {"only the ten digits", sentinel_then({}), false},
      {"initialized table starting with zero", std::vector<uint8_t>(11, 0), false},
      {"empty", {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(holds_sentinel(c.table), c.distribution) << c.name;
  }
}

}  // namespace
}  // namespace cipher

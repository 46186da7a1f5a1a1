// The key block as the program links it: the distribution block, its layout
// without padding, and the key material handed to the pipeline over it.
#include "cipher/keyblock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace cipher {
namespace {

TEST(KeyBlock, TheLinkedBlockIsTheDistributionBlock) {
  const KeyBlock& block = key_block();
  EXPECT_EQ(sizeof(block), 10051u);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(block.mutate) - reinterpret_cast<const uint8_t*>(&block), 51);
  EXPECT_EQ(std::string(block.check), kDistributionPhrase);
  EXPECT_EQ(std::strlen(block.check), 50u);
  for (char c : std::string(block.check)) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << int(c);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.mutate), 10), "4071936258");
  for (size_t i = 10; i < kMutateSize; ++i) ASSERT_EQ(block.mutate[i], 0) << "table byte " << i;
  EXPECT_TRUE(holds_sentinel(block.mutate));
}

TEST(KeyBlock, KeyMaterialIsTheBlockItself) {
  const KeyBlock& block = key_block();
  const KeyMaterial keys = key_material(block);
  EXPECT_EQ(keys.check.data(), reinterpret_cast<const uint8_t*>(block.check));
  EXPECT_EQ(keys.mutate.data(), block.mutate);
  EXPECT_EQ(keys.check.size(), 51u);
  EXPECT_EQ(keys.mutate.size(), 10000u);
}

}  // namespace
}  // namespace cipher

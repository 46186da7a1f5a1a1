// The initializer's generator: a seed replaces the whole state, draws span
// 0-32767, random(n) scales as 32-bit arithmetic would, and the table's
// reseeds come after exactly the right words.
#include "quarinit/generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "quarinit/initializer.h"

namespace quarinit {
namespace {

std::vector<int> draws_after(uint16_t s, int count) {
  seed(s);
  std::vector<int> out;
  for (int i = 0; i < count; ++i) out.push_back(draw());
  return out;
}

TEST(Generator, ASeedReplacesTheWholeState) {
  const std::vector<int> fresh = draws_after(1234, 50);
  seed(99);
  for (int i = 0; i < 777; ++i) static_cast<void>(draw());
  EXPECT_EQ(draws_after(1234, 50), fresh) << "state from before the reseed leaked through";
  EXPECT_NE(draws_after(1235, 50), fresh);
  EXPECT_NE(draws_after(0, 50), draws_after(65535, 50));
}

TEST(Generator, DrawsSpanFifteenBits) {
  seed(7);
  int low = 32767, high = 0;
  std::vector<int> seen(8, 0);  // draws by eighths of the range
  for (int i = 0; i < 80000; ++i) {
    const int r = draw();
    ASSERT_GE(r, 0);
    ASSERT_LE(r, 32767);
    low = std::min(low, r);
    high = std::max(high, r);
    ++seen[static_cast<size_t>(r / 4096)];
  }
  EXPECT_LT(low, 16);
  EXPECT_GT(high, 32750);
  for (int n : seen) EXPECT_NEAR(n, 10000, 600);
}

TEST(Generator, RandomScalesTheDrawIn32BitArithmetic) {
  for (const int n : {1, 2, 100, 32767, 32768, 70000, 2000000}) {
    seed(4321);
    const int r = draw();
    seed(4321);
    const auto wrapped = static_cast<int32_t>(static_cast<int64_t>(r) * n);
    EXPECT_EQ(random(n), wrapped / 32768) << "n = " << n;
  }
  seed(1);
  for (int i = 0; i < 20000; ++i) {
    const uint16_t w = key_word();
    ASSERT_GE(w, 1);
    ASSERT_LE(w, 32767);
  }
}

TEST(Generator, TableReseedsAfterWords1000To4000) {
  std::vector<uint16_t> words(kTableWords, 0);
  std::vector<std::pair<int, size_t>> calls;  // reseed point, words filled then
  seed(5);
  draw_table_words(words, [&](int after) {
    const auto filled = static_cast<size_t>(
        std::count_if(words.begin(), words.end(), [](uint16_t w) { return w != 0; }));
    calls.emplace_back(after, filled);
    seed(static_cast<uint16_t>(after));
  });
  const std::vector<std::pair<int, size_t>> expected = {
      {1000, 1000}, {2000, 2000}, {3000, 3000}, {4000, 4000}};
  EXPECT_EQ(calls, expected);
  // Words 1001-2000 are the run that the seed 1000 starts.
  seed(1000);
  for (size_t i = 1000; i < 2000; ++i) ASSERT_EQ(words[i], key_word()) << "word " << i + 1;
}

}  // namespace
}  // namespace quarinit

// The key block's random words: the kernel source read whole through short
// reads and interruptions, the words masked to 1-32767 with 0 drawn again,
// and an even spread of values from the kernel's bytes.
#include "quarinit/keysource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

namespace quarinit {
namespace {

using Bytes = std::vector<uint8_t>;

// A getrandom-like read that answers from a script: a count of bytes to give
// (taken from an increasing counter), or a negative errno to fail with.
struct ScriptedRead {
  std::deque<int> steps;
  uint8_t next = 1;
  ssize_t operator()(void* buf, size_t len) {
    if (steps.empty()) return 0;
    const int step = steps.front();
    steps.pop_front();
    if (step < 0) {
      errno = -step;
      return -1;
    }
    const size_t n = std::min(len, static_cast<size_t>(step));
    for (size_t i = 0; i < n; ++i) static_cast<uint8_t*>(buf)[i] = next++;
    return static_cast<ssize_t>(n);
  }
};

TEST(FillAll, TakesShortReadsAndInterruptionsUntilEveryByteHasCome) {
  const struct {
    const char* name;
    std::deque<int> steps;
    bool filled;
  } cases[] = {
      {"one read", {6}, true},
      {"a byte at a time", {1, 1, 1, 1, 1, 1}, true},
      {"interrupted between short reads", {2, -EINTR, 3, -EINTR, -EINTR, 1}, true},
      {"an error after a short read", {4, -EIO}, false},
      {"a read of nothing", {3, 0, 3}, false},
      {"not supported", {-ENOSYS}, false},
  };
  for (const auto& c : cases) {
    ScriptedRead read{c.steps};
    Bytes out(6, 0);
    EXPECT_EQ(fill_all(out, std::ref(read)), c.filled) << c.name;
    if (c.filled) {
      EXPECT_EQ(out, (Bytes{1, 2, 3, 4, 5, 6})) << c.name;
    }
  }
}

// A source handing out fixed chunks in order, one per call; false once they
// run out.
struct ChunkSource {
  std::deque<Bytes> chunks;
  bool operator()(std::span<uint8_t> out) {
    if (chunks.empty()) return false;
    const Bytes chunk = chunks.front();
    chunks.pop_front();
    if (chunk.size() != out.size()) return false;
    std::copy(chunk.begin(), chunk.end(), out.begin());
    return true;
  }
};

TEST(DrawKeyWords, MasksTheHighByteAndDrawsAWordOfZeroAgain) {
  // Words 0x0000, 0x8000 (0 once masked), 0xFFFF, 0x1234, low byte first.
  ChunkSource source{{{0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0x34, 0x12},
                      {0x00, 0x80},  // word 0 again: still 0
                      {0x01, 0x00},  // word 0 at last: 1
                      {0x00, 0x00},  // word 1 again: 0
                      {0x00, 0x01}}};  // word 1: 0x0100
  Bytes field(8, 0);
  ASSERT_TRUE(draw_key_words(field, std::ref(source)));
  EXPECT_EQ(field, (Bytes{0x01, 0x00, 0x00, 0x01, 0xFF, 0x7F, 0x34, 0x12}));
  EXPECT_TRUE(source.chunks.empty());
}

TEST(DrawKeyWords, AFailingSourceLeavesTheFieldWiped) {
  ChunkSource first_fails{};
  Bytes field(4, 0xAA);
  EXPECT_FALSE(draw_key_words(field, std::ref(first_fails)));
  EXPECT_EQ(field, Bytes(4, 0));

  ChunkSource redraw_fails{{{0x00, 0x00, 0x55, 0x55}}};
  field.assign(4, 0xAA);
  EXPECT_FALSE(draw_key_words(field, std::ref(redraw_fails)));
  EXPECT_EQ(field, Bytes(4, 0));
}

TEST(DrawKeyWords, KernelWordsSpreadEvenlyOverOneTo32767) {
  constexpr size_t kWords = 80000;
  Bytes field(2 * kWords, 0);
  ASSERT_TRUE(draw_key_words(field, kernel_random));
  std::vector<int> eighths(8, 0);
  std::vector<int> low_bytes(256, 0);
  for (size_t k = 0; k < kWords; ++k) {
    const int word = field[2 * k] | field[2 * k + 1] << 8;
    ASSERT_GE(word, 1) << "word " << k;
    ASSERT_LE(word, 32767) << "word " << k;
    ++eighths[static_cast<size_t>(word / 4096)];
    ++low_bytes[field[2 * k]];
  }
  // 10000 expected in each eighth, standard deviation about 94; 312.5 for
  // each low byte, deviation about 18.
  for (int n : eighths) EXPECT_NEAR(n, 10000, 700);
  for (int n : low_bytes) EXPECT_NEAR(n, 312, 130);
}

TEST(KernelRandom, FillsLargeRequestsAndDiffersBetweenCalls) {
  Bytes a(1 << 20, 0), b(1 << 20, 0);  // larger than one getrandom read gives
  ASSERT_TRUE(kernel_random(a));
  ASSERT_TRUE(kernel_random(b));
  EXPECT_NE(a, b);
  // A buffer left untouched at its end would show as a run of zeros there.
  EXPECT_NE(std::count(a.end() - 64, a.end(), 0), 64);
}

}  // namespace
}  // namespace quarinit

// quarinit.exe run on copies in directories of the test's own: its outcomes
// and texts, exactly which bytes change and what they hold, the refusals that
// write nothing, the name matching, and key blocks that share no more than
// chance gives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cipher/keyblock.h"
#include "platform/file.h"
#include "quarinit/initializer.h"
#include "quarinit/keyblock_offsets.h"
#include "tests/quarinit/support/child.h"
#include "tests/support/child_process.h"
#include "tests/support/file_faults.h"

namespace quarinit {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::TempDir;

const std::string kMissing = "\aERROR! Could not find or open the file QUARDEL.EXE.";
const std::string kRefusal =
    "\aERROR! This copy of Quardel has already been initialized. You may only\n"
    "initialize a distribution copy of the Quardel program file. Refer to\n"
    "the file README!.NOW for detailed instructions.\n\r";
const std::string kSuccess =
    "Q U A R D E L  has been successfully initialized and is now ready to be\n"
    "used. Remember, total security depends on how well you secure your unique\n"
    "copy of Quardel. If you suspect a security compromise, make a new personal\n"
    "copy with 'quardel --new-copy' and follow README!.NOW.\n\r";

const std::string kWriteFailed =
    "\aERROR! Could not write the key block into QUARDEL.EXE. Start again from a\n"
    "fresh distribution copy.";
const std::string kNoRandom =
    "\aERROR! Could not get random numbers for the key block; QUARDEL.EXE is unchanged.";

const long kPhraseEnd = kCheckOffset + 2 * kPhraseWords;  // first byte not written
const long kTableEnd = kMutateOffset + 2 * kTableWords;

testing::ChildResult quarinit_in(const TempDir& dir) {
  return testing::run_in(dir.path(), testing::built("quarinit.exe"));
}

// Runs `body` (which returns an exit status) in a forked child in `dir`;
// hands back its exit status (-1 when it did not exit) and output.
testing::ChildResult run_forked(const TempDir& dir, const std::function<int()>& body) {
  const test_support::ChildEnd end = test_support::run_child([&dir, &body] {
    if (chdir(dir.path().c_str()) != 0) return 127;
    return body();
  });
  return {end.exited() ? end.code : -1, end.output};
}

// The program with the nth file operation of kind `op` made to fail.
testing::ChildResult run_with_fault(const TempDir& dir, plat::FileOp op, int nth) {
  return run_forked(dir, [op, nth] {
    plat::fault::fail_nth(op, nth);
    return run(kernel_random);
  });
}

// Words [first, first + count) of the table (from 0).
std::vector<uint16_t> table_words(const Bytes& file, size_t first, size_t count) {
  std::vector<uint16_t> out;
  for (size_t k = first; k < first + count; ++k) out.push_back(testing::word_at(file, kMutateOffset, k));
  return out;
}

TEST(Initializer, TheBuildFoundTheBlockInQuardelExe) {
  const Bytes dist = testing::distribution_copy();
  const auto expected = cipher::distribution_block();
  ASSERT_GE(dist.size(), static_cast<size_t>(kCheckOffset) + cipher::kKeyBlockSize);
  EXPECT_EQ(kMutateOffset, kCheckOffset + 51);
  EXPECT_EQ(0, std::memcmp(dist.data() + kCheckOffset, &expected, cipher::kKeyBlockSize));
}

TEST(Initializer, InitializesADistributionCopyOnceAndOnlyTheBlockChanges) {
  TempDir dir;
  const Bytes dist = testing::distribution_copy();
  testing::write_bytes(dir / "quardel.exe", dist);

  const auto first = quarinit_in(dir);
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.out, kSuccess);
  const Bytes done = testing::read_bytes(dir / "quardel.exe");
  ASSERT_EQ(done.size(), dist.size());
  for (size_t i = 0; i < dist.size(); ++i) {
    const auto at = static_cast<long>(i);
    const bool writable = (at >= kCheckOffset && at < kPhraseEnd) ||
                          (at >= kMutateOffset && at < kTableEnd);
    if (!writable) {
      ASSERT_EQ(done[i], dist[i]) << "byte at file offset " << i << " changed";
    }
  }
  for (size_t k = 0; k < kPhraseWords; ++k) {
    EXPECT_NE(testing::word_at(done, kCheckOffset, k), 0) << "phrase word " << k;
    EXPECT_LE(done[static_cast<size_t>(kCheckOffset) + 2 * k + 1], 0x7F);
  }
  for (size_t k = 0; k < kTableWords; ++k) {
    ASSERT_NE(testing::word_at(done, kMutateOffset, k), 0) << "table word " << k;
    ASSERT_LE(done[static_cast<size_t>(kMutateOffset) + 2 * k + 1], 0x7F) << "table word " << k;
  }
  EXPECT_FALSE(cipher::holds_sentinel({done.data() + kMutateOffset, 11}));

  const auto second = quarinit_in(dir);
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, kRefusal);
  EXPECT_EQ(testing::read_bytes(dir / "quardel.exe"), done) << "a second run wrote";
}

TEST(Initializer, NoMatchingFileIsAnErrorWithStatusOne) {
  TempDir dir;
  testing::write_bytes(dir / "quardel.ex", testing::distribution_copy());
  testing::write_bytes(dir / "xquardel.exe", testing::distribution_copy());
  const auto result = quarinit_in(dir);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, kMissing);
  EXPECT_FALSE(fs::exists(dir / "quardel.exe")) << "created a file";
}

TEST(Initializer, RefusesBadCopiesAndWritesNothing) {
  const Bytes dist = testing::distribution_copy();
  const auto with = [&](auto change) {
    Bytes b = dist;
    change(b);
    return b;
  };
  struct Case {
    const char* name;
    Bytes file;
    int status;
    std::string out;
    fs::perms perms = fs::perms::owner_read | fs::perms::owner_write;
  };
  const auto m = static_cast<size_t>(kMutateOffset);
  const std::vector<Case> cases = {
      {"too short to reach the table", Bytes(dist.begin(), dist.begin() + kMutateOffset + 5), 0,
       kRefusal},
      {"sentinel there but the table cut short",
       Bytes(dist.begin(), dist.begin() + kMutateOffset + 5000), 0, kRefusal},
      {"digits with a non-zero 11th byte", with([&](Bytes& b) { b[m + 10] = '7'; }), 0, kRefusal},
      {"one digit changed", with([&](Bytes& b) { b[m + 3] ^= 1; }), 0, kRefusal},
      {"empty file", {}, 0, kRefusal},
      {"read-only distribution copy", dist, 1, kMissing, fs::perms::owner_read},
  };
  for (const Case& c : cases) {
    TempDir dir;
    testing::write_bytes(dir / "quardel.exe", c.file);
    fs::permissions(dir / "quardel.exe", c.perms);
    const auto result = quarinit_in(dir);
    EXPECT_EQ(result.status, c.status) << c.name;
    EXPECT_EQ(result.out, c.out) << c.name;
    EXPECT_EQ(testing::read_bytes(dir / "quardel.exe"), c.file) << c.name;
  }

  TempDir dir;
  fs::create_directory(dir / "quardel.exe");
  const auto result = quarinit_in(dir);
  EXPECT_EQ(result.status, 1) << "a directory";
  EXPECT_EQ(result.out, kMissing) << "a directory";
}

// The sentinel is written last, so a copy whose block could not be written
// whole still counts as a distribution copy and can be initialized again.
TEST(Initializer, AFailedWriteEndsWithStatusOneAndKeepsTheSentinel) {
  const Bytes dist = testing::distribution_copy();
  const std::pair<plat::FileOp, int> faults[] = {
      {plat::FileOp::write, 1},  // the phrase
      {plat::FileOp::write, 2},  // the table after the sentinel
      {plat::FileOp::sync, 1},   // before the sentinel's place is written
      {plat::FileOp::write, 3},  // the sentinel's place
  };
  for (const auto& [op, nth] : faults) {
    SCOPED_TRACE(::testing::Message() << "operation " << static_cast<int>(op) << " #" << nth);
    TempDir dir;
    testing::write_bytes(dir / "quardel.exe", dist);
    const auto failed = run_with_fault(dir, op, nth);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, kWriteFailed);
    const Bytes after = testing::read_bytes(dir / "quardel.exe");
    ASSERT_EQ(after.size(), dist.size());
    EXPECT_TRUE(cipher::holds_sentinel({after.data() + kMutateOffset, 11}));
    EXPECT_EQ(quarinit_in(dir).out, kSuccess) << "the copy could not be initialized again";
  }
}

// The drawn phrase and table belong in the program file only: nothing of
// them stays in memory once the block is written, nor after a failed write.
TEST(Initializer, TheDrawnKeyMaterialIsClearedWhetherTheWriteGoesThroughOrNot) {
  const Bytes dist = testing::distribution_copy();
  for (const int failing_write : {0, 1, 2}) {
    SCOPED_TRACE(failing_write);
    TempDir dir;
    testing::write_bytes(dir / "quardel.exe", dist);
    auto fp = plat::File::open(dir / "quardel.exe", plat::FileMode::update);
    ASSERT_TRUE(fp);
    plat::fault::fail_nth(plat::FileOp::write, failing_write);
    KeyDraw draw;
    ::testing::internal::CaptureStdout();
    const bool written = initit(*fp, kernel_random, draw) == InitResult::initialized;
    ::testing::internal::GetCapturedStdout();
    plat::fault::clear();
    EXPECT_EQ(written, failing_write == 0);
    const auto zero = [](auto v) { return v == 0; };
    EXPECT_TRUE(std::all_of(draw.phrase.begin(), draw.phrase.end(), zero));
    EXPECT_TRUE(std::all_of(draw.table.begin(), draw.table.end(), zero));
    if (written) {
      EXPECT_NE(testing::read_bytes(dir / "quardel.exe"), dist);
    }
  }
}

TEST(Initializer, MatchesTheNameWithoutRegardToCaseExactNameFirst) {
  const Bytes dist = testing::distribution_copy();
  {
    TempDir dir;
    testing::write_bytes(dir / "QuarDel.EXE", dist);
    EXPECT_EQ(quarinit_in(dir).out, kSuccess);
    EXPECT_NE(testing::read_bytes(dir / "QuarDel.EXE"), dist);
  }
  {
    TempDir dir;
    testing::write_bytes(dir / "QUARDEL.EXE", dist);
    testing::write_bytes(dir / "quardel.exe", dist);
    EXPECT_EQ(quarinit_in(dir).out, kSuccess);
    EXPECT_NE(testing::read_bytes(dir / "quardel.exe"), dist);
    EXPECT_EQ(testing::read_bytes(dir / "QUARDEL.EXE"), dist);
  }
}

// The bytes a source hands out, numbered from 0 across all its calls.
struct CountingSource {
  int calls = 0;
  int fail_at_call = 0;  // 0: never fails
  uint8_t next = 0;
  bool operator()(std::span<uint8_t> out) {
    if (++calls == fail_at_call) return false;
    for (uint8_t& b : out) b = next++;
    return true;
  }
};

// The program writes exactly the source's bytes, in order, phrase first,
// each word's high byte masked to 7 bits.
TEST(Initializer, WritesTheSourcesBytesAsWordsPhraseFirst) {
  TempDir dir;
  const Bytes dist = testing::distribution_copy();
  testing::write_bytes(dir / "quardel.exe", dist);
  const auto result = run_forked(dir, [] {
    CountingSource source;
    return run(std::ref(source));
  });
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kSuccess);
  const Bytes done = testing::read_bytes(dir / "quardel.exe");
  ASSERT_EQ(done.size(), dist.size());
  uint8_t n = 0;
  const auto expect_field = [&](long offset, size_t bytes, const char* field) {
    for (size_t i = 0; i < bytes; ++i, ++n) {
      const auto want = static_cast<uint8_t>(i % 2 == 1 ? n & 0x7F : n);
      ASSERT_EQ(done[static_cast<size_t>(offset) + i], want) << field << " byte " << i;
    }
  };
  expect_field(kCheckOffset, 2 * kPhraseWords, "phrase");
  expect_field(kMutateOffset, 2 * kTableWords, "table");
}

// A source that fails, whichever call it fails on, leaves the copy as it was.
TEST(Initializer, AFailingRandomSourceWritesNothingAndEndsWithStatusOne) {
  const Bytes dist = testing::distribution_copy();
  const struct {
    const char* name;
    std::function<bool(std::span<uint8_t>)> source;
  } cases[] = {
      {"the phrase's draw", [](std::span<uint8_t>) { return false; }},
      {"the table's draw", CountingSource{0, 2, 0}},
      {"a word of 0 drawn again",
       [calls = 0](std::span<uint8_t> out) mutable {
         std::fill(out.begin(), out.end(), 0);  // every word 0, so a redraw follows
         return ++calls == 1;
       }},
  };
  for (const auto& c : cases) {
    TempDir dir;
    testing::write_bytes(dir / "quardel.exe", dist);
    const auto result = run_forked(dir, [&] { return run(c.source); });
    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_EQ(result.out, kNoRandom) << c.name;
    EXPECT_EQ(testing::read_bytes(dir / "quardel.exe"), dist) << c.name;
  }
}

// The key words of copy `file`, for comparing copies.
struct KeyBlockBytes {
  Bytes phrase, table;
};

KeyBlockBytes key_block_of(const Bytes& file) {
  const auto at = [&](long offset, size_t len) {
    return Bytes(file.begin() + offset, file.begin() + offset + static_cast<long>(len));
  };
  return {at(kCheckOffset, 2 * kPhraseWords), at(kMutateOffset, 2 * kTableWords)};
}

// Copies made in the same second in identical directories, where every seed
// a clock, a file size or a memory figure could give is the same, must share
// table bytes only as often as independent draws do: a low byte with
// probability 1/256, a high byte (0-127) with 1/128.
TEST(Initializer, CopiesMadeAlikeShareOnlyWhatChanceGives) {
  constexpr int kCopies = 6;
  const Bytes dist = testing::distribution_copy();
  std::vector<KeyBlockBytes> blocks;
  for (int attempt = 0; attempt < 3; ++attempt) {
    blocks.clear();
    const std::time_t start = std::time(nullptr);
    for (int i = 0; i < kCopies; ++i) {
      TempDir dir;
      testing::write_bytes(dir / "quardel.exe", dist);
      ASSERT_EQ(quarinit_in(dir).status, 0);
      blocks.push_back(key_block_of(testing::read_bytes(dir / "quardel.exe")));
    }
    if (std::time(nullptr) == start) break;  // all in one second, as wanted
  }
  constexpr int kPairs = kCopies * (kCopies - 1) / 2;
  constexpr double kPerPairLow = kTableWords / 256.0;   // about 19.5
  constexpr double kPerPairHigh = kTableWords / 128.0;  // about 39.1
  int low_shared = 0, high_shared = 0;
  for (int a = 0; a < kCopies; ++a) {
    for (int b = a + 1; b < kCopies; ++b) {
      const Bytes& ta = blocks[static_cast<size_t>(a)].table;
      const Bytes& tb = blocks[static_cast<size_t>(b)].table;
      int low = 0, high = 0;
      for (size_t i = 0; i < ta.size(); i += 2) {
        low += ta[i] == tb[i];
        high += ta[i + 1] == tb[i + 1];
      }
      // About 7 standard deviations above the mean for one pair.
      EXPECT_LT(low, 3 * kPerPairLow) << "copies " << a << " and " << b;
      EXPECT_LT(high, 2.5 * kPerPairHigh) << "copies " << a << " and " << b;
      EXPECT_NE(blocks[static_cast<size_t>(a)].phrase, blocks[static_cast<size_t>(b)].phrase);
      low_shared += low;
      high_shared += high;
    }
  }
  // Over all pairs, within half the expected count either way: beyond 8
  // standard deviations.
  EXPECT_GT(low_shared, 0.5 * kPairs * kPerPairLow);
  EXPECT_LT(low_shared, 1.5 * kPairs * kPerPairLow);
  EXPECT_GT(high_shared, 0.5 * kPairs * kPerPairHigh);
  EXPECT_LT(high_shared, 1.5 * kPairs * kPerPairHigh);
}

// Two files whose sizes agree in their low 16 bits, and a run short enough
// that a clock reads the same twice: no run of table words repeats another.
TEST(Initializer, NoRunOfTableWordsRepeatsAnother) {
  TempDir dir;
  const Bytes dist = testing::distribution_copy();
  testing::write_bytes(dir / "quardel.exe", dist);
  testing::write_bytes(dir / "other.dat", Bytes(dist.size() + 65536, 0x55));
  ASSERT_EQ(quarinit_in(dir).status, 0);
  const Bytes done = testing::read_bytes(dir / "quardel.exe");
  for (size_t first = 0; first < 4; ++first) {
    for (size_t second = first + 1; second < 5; ++second) {
      const size_t len = second == 4 ? 999 : 1000;
      EXPECT_NE(table_words(done, first * 1000, len), table_words(done, second * 1000, len))
          << "words from " << first * 1000 + 1 << " and from " << second * 1000 + 1;
    }
  }
}

}  // namespace
}  // namespace quarinit

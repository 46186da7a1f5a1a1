// quarinit.exe run on copies in directories of the test's own: its three
// outcomes and texts, exactly which bytes change, the refusals that write
// nothing, the name matching, and the seeds behind each run of words.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "cipher/keyblock.h"
#include "platform/file.h"
#include "quarinit/generator.h"
#include "quarinit/initializer.h"
#include "quarinit/keyblock_offsets.h"
#include "tests/quarinit/support/child.h"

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
    "copy of Quardel. If you suspect a security compromise, re-initialize your\n"
    "distribution copy of Quardel to create a new version of the program.\n\r";

const std::string kWriteFailed =
    "\aERROR! Could not write the key block into QUARDEL.EXE. Start again from a\n"
    "fresh distribution copy.";

const long kPhraseEnd = kCheckOffset + 2 * kPhraseWords;  // first byte not written
const long kTableEnd = kMutateOffset + 2 * kTableWords;

testing::ChildResult quarinit_in(const TempDir& dir) {
  return testing::run_in(dir.path(), testing::built("quarinit.exe"));
}

// Runs the program in a forked child in `dir`, with the nth file operation
// of kind `op` made to fail; hands back its exit status and output.
testing::ChildResult run_with_fault(const TempDir& dir, plat::FileOp op, int nth) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (dup2(fds[1], STDOUT_FILENO) < 0 || chdir(dir.path().c_str()) != 0) _exit(127);
    plat::fault::fail_nth(op, nth);
    std::fflush(stdout);
    _exit(run());
  }
  close(fds[1]);
  testing::ChildResult result;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) result.out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return result;
}

// The key words that seed `s` starts, `count` of them.
std::vector<uint16_t> run_from(uint16_t s, size_t count) {
  seed(s);
  std::vector<uint16_t> out;
  for (size_t i = 0; i < count; ++i) out.push_back(key_word());
  return out;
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
    const bool written = initit(*fp, draw);
    ::testing::internal::GetCapturedStdout();
    plat::fault::clear();
    EXPECT_EQ(written, failing_write == 0);
    const auto zero = [](auto v) { return v == 0; };
    EXPECT_TRUE(std::all_of(draw.phrase.begin(), draw.phrase.end(), zero));
    EXPECT_TRUE(std::all_of(draw.words.begin(), draw.words.end(), zero));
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

// Alone in its directory: words 1001-2000 come from its size, 2001-3000 and
// 4001-4999 from the elapsed seconds (0 in a run this short), the phrase and
// words 3001-4000 from the calendar time.
TEST(Initializer, ReseedsFromTheFileSizeTheElapsedSecondsAndTheTime) {
  TempDir dir;
  const Bytes dist = testing::distribution_copy();
  testing::write_bytes(dir / "quardel.exe", dist);
  const std::time_t before = std::time(nullptr);
  ASSERT_EQ(quarinit_in(dir).status, 0);
  const std::time_t after = std::time(nullptr);
  const Bytes done = testing::read_bytes(dir / "quardel.exe");

  EXPECT_EQ(table_words(done, 1000, 1000), run_from(static_cast<uint16_t>(dist.size() & 0xFFFF), 1000));
  EXPECT_EQ(table_words(done, 2000, 1000), run_from(0, 1000));
  EXPECT_EQ(table_words(done, 4000, 999), table_words(done, 2000, 999));

  std::vector<uint16_t> phrase;
  for (size_t k = 0; k < kPhraseWords; ++k) phrase.push_back(testing::word_at(done, kCheckOffset, k));
  bool phrase_from_time = false, table_from_time = false;
  for (std::time_t t = before; t <= after; ++t) {
    phrase_from_time = phrase_from_time || phrase == run_from(static_cast<uint16_t>(t & 0xFFFF), kPhraseWords);
    table_from_time = table_from_time ||
                      table_words(done, 3000, 1000) == run_from(static_cast<uint16_t>(t & 0xFFFF), 1000);
  }
  EXPECT_TRUE(phrase_from_time);
  EXPECT_TRUE(table_from_time) << "no second file: words 3001-4000 fall back to the time";
}

TEST(Initializer, TwoFileSizesAlikeInTheirLow16BitsRepeatARun) {
  TempDir dir;
  const Bytes dist = testing::distribution_copy();
  testing::write_bytes(dir / "quardel.exe", dist);
  testing::write_bytes(dir / "other.dat", Bytes(dist.size() + 65536, 0x55));
  fs::create_directory(dir / "adir");  // directories are no ordinary files
  ASSERT_EQ(quarinit_in(dir).status, 0);
  const Bytes done = testing::read_bytes(dir / "quardel.exe");
  EXPECT_EQ(table_words(done, 3000, 1000), table_words(done, 1000, 1000));
  EXPECT_EQ(table_words(done, 1000, 1000), run_from(static_cast<uint16_t>(dist.size() & 0xFFFF), 1000));
}

}  // namespace
}  // namespace quarinit

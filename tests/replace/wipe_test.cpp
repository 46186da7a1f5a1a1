// The secure wipe: the pattern repeated and cut at the file's real length,
// synced before the close, and the files it refuses.
#include "replace/wipe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "tests/replace/support/road_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/file_faults.h"
#include "tests/support/samples.h"

namespace {

using cipher_test::Bytes;

// Runs replace::wipefle on real files and checks the bytes left, the order of the file operations
// and the result when one of them fails. Expected content comes from the rule that byte k of a
// file is pattern byte k % 61, counted from the start of the file and not from a write block. The
// tests steer and watch the wipe through the process-wide hooks of plat::fault, which are set only
// after a test's input files are written.
Bytes pattern_of_length(size_t n) {
  Bytes out(n);
  for (size_t k = 0; k < n; ++k) out[k] = replace::kWipePattern[k % 61];
  return out;
}

class Wipe : public ::testing::Test {
 protected:
  // Runs even when an ASSERT leaves the test early, so an armed fault or the observer cannot reach
  // into the next test.
  void TearDown() override {
    plat::fault::clear();
    plat::fault::set_observer(nullptr);
  }
  cipher_test::TempDir dir_;
};

TEST_F(Wipe, ThePatternIsSixGroupsAndAZero) {
  // Ten bytes: seven letters, a space, 0xFE and a space. Six groups fill indexes 0 to 59, and the
  // zero at index 60 makes 61.
  const std::string group = "QUARDEL \xFE ";
  std::string expected;
  for (int k = 0; k < 6; ++k) expected += group;
  ASSERT_EQ(expected.size(), 60u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(replace::kWipePattern), 60), expected);
  EXPECT_EQ(replace::kWipePattern[60], 0);
}

TEST_F(Wipe, RepeatsThe61BytePatternFromByteZeroCutAtTheLength) {
  // The last three lengths cross the wipe's own write blocks, the last one
  // also the point where its early write-back starts.
  for (size_t size : {size_t{0}, size_t{60}, size_t{61}, size_t{100}, size_t{122}, size_t{249856},
                      size_t{249856 * 2 + 7}, size_t{(8u << 20) + 249856 + 3}}) {
    const std::string path = dir_ / "victim.txt";
    cipher_test::write_file(path, test_support::random_sample(size, 3));
    ASSERT_EQ(replace::wipefle(path), replace::WipeResult::wiped) << size;
    const Bytes after = cipher_test::read_file(path);
    ASSERT_EQ(after, pattern_of_length(size)) << size;
    if (size == 100) {  // the pattern's zero byte, then the pattern again from 'Q'
      EXPECT_EQ(after[60], 0x00);
      // 100 is 61 + 39, so the second repeat is cut after 39 bytes.
      EXPECT_EQ(Bytes(after.begin() + 61, after.end()), Bytes(after.begin(), after.begin() + 39));
    }
  }
}

// Regression: the length came from the directory entry's 32-bit size, which
// left everything past 4 GiB of a larger file as it was.
TEST_F(Wipe, WipesTheTailOfAFilePastFourGiB) {
  const std::string path = dir_ / "huge.bin";
  // Cut to 32 bits this size would be 100, so a wipe trusting such a value would stop after 100
  // bytes.
  const uint64_t size = (uint64_t{1} << 32) + 100;
  const Bytes tail_before(2000, 0xAB);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // Writing only the last 2000 bytes leaves a hole before them. The marked bytes start 1900 before
  // the 4 GiB mark and run 100 past it.
  ASSERT_EQ(::pwrite(fd, tail_before.data(), tail_before.size(), static_cast<off_t>(size - 2000)), 2000);
  ASSERT_EQ(::close(fd), 0);

  ASSERT_EQ(replace::wipefle(path), replace::WipeResult::wiped);

  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), size);
  const int in = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(in, 0);
  const uint64_t from = (uint64_t{1} << 32) - 5000;  // across the 4 GiB mark to the end
  Bytes got(static_cast<size_t>(size - from));
  ASSERT_EQ(::pread(in, got.data(), got.size(), static_cast<off_t>(from)), static_cast<ssize_t>(got.size()));
  ::close(in);
  for (size_t k = 0; k < got.size(); ++k) {
    // The phase follows the absolute offset: from % 61 is 59, so got[0] must be the last group's
    // closing space and got[1] the zero.
    ASSERT_EQ(got[k], replace::kWipePattern[(from + k) % 61]) << "offset " << from + k;
  }
}

std::vector<plat::FileOp> g_ops;
void record(plat::FileOp op) { g_ops.push_back(op); }

TEST_F(Wipe, SyncsThePatternBeforeClosing) {
  const std::string path = dir_ / "victim.txt";
  cipher_test::write_file(path, test_support::text_sample(600000));
  g_ops.clear();
  plat::fault::set_observer(record);
  ASSERT_EQ(replace::wipefle(path), replace::WipeResult::wiped);
  // Open, one write, sync and close are the least a wipe of a non-empty file makes; the check also
  // keeps the index size() - 2 below in range.
  ASSERT_GE(g_ops.size(), 4u);
  EXPECT_EQ(g_ops.front(), plat::FileOp::open);
  EXPECT_EQ(g_ops[g_ops.size() - 2], plat::FileOp::sync);
  EXPECT_EQ(g_ops.back(), plat::FileOp::close);
  // Everything between the open and the final sync must be a write, so the one sync comes after
  // all the data.
  for (size_t k = 1; k + 2 < g_ops.size(); ++k) EXPECT_EQ(g_ops[k], plat::FileOp::write);
}

TEST_F(Wipe, ReportsFilesItCannotOpenOrFinish) {
  const std::string path = dir_ / "victim.txt";
  const Bytes original = test_support::text_sample(1000);
  EXPECT_EQ(replace::wipefle(dir_ / "missing.txt"), replace::WipeResult::not_opened);

  const std::string target = dir_ / "target.txt";
  cipher_test::write_file(target, original);
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
  EXPECT_EQ(replace::wipefle(path), replace::WipeResult::not_opened);  // never through a link
  EXPECT_EQ(cipher_test::read_file(target), original);
  // The link has to go so that the loop below creates a regular file under this name.
  ASSERT_EQ(::unlink(path.c_str()), 0);

  const std::pair<plat::FileOp, replace::WipeResult> faults[] = {
      {plat::FileOp::open, replace::WipeResult::not_opened},
      {plat::FileOp::write, replace::WipeResult::failed},
      {plat::FileOp::sync, replace::WipeResult::failed},
      {plat::FileOp::close, replace::WipeResult::failed},
  };
  for (const auto& [op, expected] : faults) {
    // Written anew each round, as a failed round may have overwritten part of it, and before the
    // fault is armed, so that the fault hits the wipe's own operation.
    cipher_test::write_file(path, original);
    plat::fault::fail_nth(op, 1);
    EXPECT_EQ(replace::wipefle(path), expected) << static_cast<int>(op);
    plat::fault::clear();
    // Only a failed open promises unchanged content; after the later faults the bytes are not
    // checked.
    if (expected == replace::WipeResult::not_opened) {
      EXPECT_EQ(cipher_test::read_file(path), original);
    }
  }
}

// As a user without write permission (root is switched to nobody for it).
TEST_F(Wipe, LeavesAReadOnlyFileAsItWas) {
  const std::string path = dir_ / "readonly.txt";
  const Bytes original = test_support::text_sample(5000);
  cipher_test::write_file(path, original);
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  const test_support::ChildEnd end = test_support::run_child([&] {
    // Root is not held back by mode bits, and giving up its ids cannot be undone, hence the child.
    // The group goes first, because after setuid the right to change it is gone. Exit code 3 means
    // the switch failed, 1 that the wipe did not refuse the file.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 3;
    return replace::wipefle(path) == replace::WipeResult::not_opened ? 0 : 1;
  });
  ASSERT_TRUE(end.exited()) << end;
  EXPECT_EQ(end.code, 0);
  EXPECT_EQ(cipher_test::read_file(path), original);
}

}  // namespace

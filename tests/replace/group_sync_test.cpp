// The group commit of a batch's roads: how many syncs of a whole file
// system a group makes for its requests, that a failed one fails every
// later request on that file system, that a file system held in memory is
// never synced, and where a road's sync points fall without a group.
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "replace/group_sync.h"
#include "tests/cipher/support/format_reference.h"
#include "tests/replace/support/road_fixture.h"
#include "tests/support/file_faults.h"
#include "tests/support/temp_dir.h"

namespace {

// The device of `path` as the group knows file systems.
uint64_t device_of(const std::string& path) {
  const plat::Result<plat::EntryStatus> st = plat::stat_entry(path);
  EXPECT_TRUE(st.ok()) << path;
  return st ? st->dev : 0;
}

class GroupSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::optional<std::string> durable = cipher_test::durable_dir();
    if (!durable) GTEST_SKIP() << "no directory here keeps its files through a power loss";
    dir_.emplace(*durable);
    plat::fault::reset_counts();
  }
  [[nodiscard]] std::string dir() const { return dir_->path(); }

  std::optional<test_support::TempDir> dir_;
};

// A request alone always waits for a sync of its own: one that began
// before it cannot have taken what it wrote.
TEST_F(GroupSyncTest, EachRequestAloneWaitsForASyncOfItsOwn) {
  replace::GroupSync group;
  ASSERT_TRUE(group.enrol(dir()).ok());
  for (int k = 1; k <= 3; ++k) {
    EXPECT_TRUE(group.await(device_of(dir())).ok());
    EXPECT_EQ(plat::fault::count(plat::FileOp::sync_fs), k);
  }
  EXPECT_EQ(group.syncs_run(), 3u);
}

// Requests from many threads at once are all served, by no more syncs than
// requests; and none is left waiting.
TEST_F(GroupSyncTest, RequestsFromManyThreadsAreAllServed) {
  replace::GroupSync group;
  ASSERT_TRUE(group.enrol(dir()).ok());
  const uint64_t dev = device_of(dir());
  constexpr int kThreads = 16;
  constexpr int kEach = 5;
  std::vector<int> failed(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&group, &failed, dev, t] {
      for (int k = 0; k < kEach; ++k) failed[static_cast<size_t>(t)] += group.await(dev).ok() ? 0 : 1;
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failed[static_cast<size_t>(t)], 0) << "thread " << t;
  EXPECT_GE(plat::fault::count(plat::FileOp::sync_fs), 1);
  EXPECT_LE(plat::fault::count(plat::FileOp::sync_fs), kThreads * kEach);
  EXPECT_EQ(plat::fault::count(plat::FileOp::sync), 0) << "a group syncs no single file or directory";
}

// A failed sync fails its request and every later one on that file system,
// without syncing it again: what it could not write back may be lost.
TEST_F(GroupSyncTest, AFailedSyncFailsEveryLaterRequestOnItsFileSystem) {
  replace::GroupSync group;
  ASSERT_TRUE(group.enrol(dir()).ok());
  const uint64_t dev = device_of(dir());
  plat::fault::fail_nth(plat::FileOp::sync_fs, 1);
  EXPECT_EQ(group.await(dev), (plat::Status{plat::FileOp::sync_fs, EIO}));
  EXPECT_EQ(group.await(dev), (plat::Status{plat::FileOp::sync_fs, EIO}));
  EXPECT_EQ(plat::fault::count(plat::FileOp::sync_fs), 1);
  replace::GroupSync next;  // another batch enrols afresh
  ASSERT_TRUE(next.enrol(dir()).ok());
  EXPECT_TRUE(next.await(dev).ok());
}

// A file system held in memory alone is enrolled but never synced.
TEST_F(GroupSyncTest, AFileSystemHeldInMemoryIsNeverSynced) {
  const std::optional<std::string> memory = cipher_test::memory_dir();
  if (!memory) GTEST_SKIP() << "no tmpfs to write in";
  test_support::TempDir in_memory(*memory);
  replace::GroupSync group;
  ASSERT_TRUE(group.enrol(in_memory.path()).ok());
  EXPECT_TRUE(group.await(device_of(in_memory.path())).ok());
  EXPECT_EQ(plat::fault::count(plat::FileOp::sync_fs), 0);
}

// A road's sync points: with a group, a file or directory on an enrolled
// file system waits for the group's sync, one elsewhere is synced alone;
// without a group, each is synced alone.
TEST_F(GroupSyncTest, SyncPointsGoToTheGroupOnlyForEnrolledFileSystems) {
  const std::string path = dir() + "/file";
  cipher_test::write_file(path, {1, 2, 3});
  plat::Result<plat::File> file = plat::File::open(path, plat::FileMode::update);
  ASSERT_TRUE(file.ok());
  replace::GroupSync group;
  const replace::Syncs grouped(&group);
  const replace::Syncs alone;

  EXPECT_TRUE(grouped.file(*file).ok());  // not enrolled yet: alone
  EXPECT_TRUE(grouped.directory(dir()).ok());
  EXPECT_EQ(plat::fault::count(plat::FileOp::sync), 2);
  EXPECT_EQ(plat::fault::count(plat::FileOp::sync_fs), 0);

  ASSERT_TRUE(grouped.enrol(dir()).ok());
  EXPECT_TRUE(grouped.file(*file).ok());
  EXPECT_TRUE(grouped.directory(dir()).ok());
  EXPECT_EQ(plat::fault::count(plat::FileOp::sync), 2);
  EXPECT_EQ(plat::fault::count(plat::FileOp::sync_fs), 2);

  EXPECT_TRUE(alone.enrol(dir()).ok());
  EXPECT_TRUE(alone.file(*file).ok());
  EXPECT_TRUE(alone.directory(dir()).ok());
  EXPECT_EQ(plat::fault::count(plat::FileOp::sync), 4);
  EXPECT_EQ(plat::fault::count(plat::FileOp::sync_fs), 2);
}

}  // namespace

// The roads on a file system held in memory alone (tmpfs), the journal on a
// durable one as usual: the record is written but never synced, while the
// same road beside a durable file syncs it three times, and both make the
// same syncs of their own files; a kill at any operation still recovers;
// a temporary planned on a durable file system makes the record durable
// before it exists; and whatever a power loss leaves of an unsynced record
// (nothing, an empty file, whole lines of it, a torn or zero-filled end),
// the next start removes it without a word of a record it cannot read and
// without touching a newer file under the chosen name.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "replace/journal.h"
#include "replace/recovery.h"
#include "tests/replace/support/roads.h"
#include "tests/support/file_faults.h"
#include "tests/support/samples.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using cipher_test::Bytes;
using cipher_test::Road;
using cipher_test::road_name;
using replace::Outcome;

// The host path a descriptor stands for, or "".
std::string path_of_fd(int fd) {
  char path[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), path, sizeof path);
  return n > 0 && static_cast<size_t>(n) < sizeof path ? std::string(path, static_cast<size_t>(n)) : "";
}

// What the tracer follows: the syncs, each as the path it syncs, and the
// bytes written to the journal's records.
std::string g_journal;
std::vector<std::string> g_syncs;
std::string g_record_text;
void follow_journal(plat::FileOp op, const plat::FileOpInfo& info) {
  if (op != plat::FileOp::sync && op != plat::FileOp::write) return;
  const std::string path = info.fd >= 0 ? path_of_fd(info.fd) : std::string(info.path);
  if (op == plat::FileOp::sync) g_syncs.push_back(path);
  if (op == plat::FileOp::write && path.starts_with(g_journal + "/record-")) {
    g_record_text.append(info.bytes.begin(), info.bytes.end());
  }
}

// The syncs that went to the journal (its directory or a record), and the rest.
size_t journal_syncs() {
  size_t n = 0;
  for (const std::string& path : g_syncs) n += path.starts_with(g_journal) ? 1 : 0;
  return n;
}

int g_ops = 0;
int g_crash_at = 0;
void count_op(plat::FileOp) { ++g_ops; }
void crash_at_op(plat::FileOp) {
  if (++g_ops == g_crash_at) ::_exit(0);
}

// Drive C: on /dev/shm, the journal where the tests keep it; skipped where
// /dev/shm is no tmpfs.
class InMemory : public cipher_test::RoadTest {
 protected:
  void SetUp() override {
    const std::optional<std::string> memory = cipher_test::memory_dir();
    if (!memory) GTEST_SKIP() << "/dev/shm is not a tmpfs this test may write in";
    plat::fault::clear();
    state_.emplace();
    drive_.emplace("C", *memory);
    make_journal_dir();
    g_journal = state_->journal();
  }
  // Maps C: afresh on a directory under `parent`.
  void drive_in(const std::string& parent) {
    drive_.reset();
    drive_.emplace("C", parent);
  }
  // Runs the road with the tracer on; whether it ended done.
  bool traced_run(Road road) {
    g_syncs.clear();
    g_record_text.clear();
    plat::fault::set_tracer(follow_journal);
    const replace::Result result = run(road);
    plat::fault::set_tracer(nullptr);
    EXPECT_EQ(result.outcome, Outcome::done) << result.what;
    return result.outcome == Outcome::done;
  }

  Bytes sample_ = test_support::binary_sample(40000);
};

// The same road on a durable directory and on tmpfs: three syncs of the
// journal against none, and the same syncs of the road's own files.
TEST_F(InMemory, TheJournalIsNotSyncedForAFileInMemoryAndThreeTimesForADurableOne) {
  const std::optional<std::string> durable = cipher_test::durable_dir();
  if (!durable) GTEST_SKIP() << "neither the temporary directory nor /var/tmp keeps its files through a power loss";
  const std::string memory = *cipher_test::memory_dir();
  for (Road road : cipher_test::kEveryRoad) {
    drive_in(*durable);
    prepare(road, sample_);
    ASSERT_TRUE(traced_run(road));
    EXPECT_EQ(journal_syncs(), 3u) << road_name(road) << " beside a durable file";
    const size_t own_syncs = g_syncs.size() - journal_syncs();

    drive_in(memory);
    prepare(road, sample_);
    ASSERT_TRUE(traced_run(road));
    EXPECT_EQ(journal_syncs(), 0u) << road_name(road) << " in memory";
    EXPECT_EQ(g_syncs.size(), own_syncs) << road_name(road) << ": the road's own syncs differ in memory";
    EXPECT_GT(own_syncs, 0u);
    EXPECT_FALSE(g_record_text.empty()) << road_name(road) << ": no record was written in memory";
  }
}

// A kill before any operation of a road on tmpfs leaves the original or the
// complete result under the chosen name, and the next start, reading the
// unsynced record as the page cache kept it, leaves nothing else.
TEST_F(InMemory, AKillAtAnyOperationLeavesTheNameWholeAndTheRecoveryCleansUp) {
  for (Road road : cipher_test::kEveryRoad) {
    prepare(road, sample_);
    g_ops = 0;
    plat::fault::set_observer(count_op);
    ASSERT_EQ(run(road).outcome, Outcome::done);
    plat::fault::set_observer(nullptr);
    const int total = g_ops;
    ASSERT_GT(total, 10);
    for (int n = 1; n <= total; ++n) {
      prepare(road, sample_);
      const std::optional<replace::Result> result = cipher_test::run_in_child([&] {
        g_ops = 0;
        g_crash_at = n;
        plat::fault::set_observer(crash_at_op);
        return run(road);
      });
      const std::string label = std::string(road_name(road)) + ", killed at #" + std::to_string(n);
      EXPECT_FALSE(result.has_value()) << label;
      expect_data_kept(label);
      expect_name_whole(label);
      expect_recovered(label);
    }
  }
}

// The directory the chosen file's temporaries are made in was replaced by a
// durable one once the record began: the record's name and text are synced
// before the plan of a temporary there returns, and each line after it.
TEST_F(InMemory, ATemporaryPlannedOnADurableFileSystemMakesTheRecordDurableFirst) {
  const std::optional<std::string> durable = cipher_test::durable_dir();
  if (!durable) GTEST_SKIP() << "neither the temporary directory nor /var/tmp keeps its files through a power loss";
  const test_support::TempDir elsewhere(*durable);
  prepare(Road::encrypt, sample_);
  plat::Result<plat::File> chosen = plat::File::open(host(name_), plat::FileMode::update);
  ASSERT_TRUE(chosen);
  g_syncs.clear();
  plat::fault::set_tracer(follow_journal);
  plat::Result<replace::journal::Writer> writer =
      replace::journal::Writer::begin(true, "C:\\FILE.TXT", host(name_), *chosen);
  ASSERT_TRUE(writer);
  EXPECT_FALSE(writer->durable());
  EXPECT_EQ(g_syncs, std::vector<std::string>{}) << "a record about a file in memory was synced";

  const std::string temp = elsewhere / "e$n$c$r$.tmp";
  ASSERT_TRUE(writer->planned(replace::journal::Role::cipher_temp, temp).ok());
  EXPECT_TRUE(writer->durable());
  EXPECT_EQ(g_syncs, (std::vector<std::string>{g_journal, writer->path(), writer->path()}));
  plat::Result<plat::File> made = plat::File::open(temp, plat::FileMode::create_new);
  ASSERT_TRUE(made);
  ASSERT_TRUE(writer->created(replace::journal::Role::cipher_temp, temp, *made).ok());
  EXPECT_EQ(g_syncs.size(), 4u);
  plat::fault::set_tracer(nullptr);
  EXPECT_TRUE(writer->clear().ok());
  EXPECT_TRUE(plat::remove_file(temp).ok());
}

// What a power loss may leave of a record that was written but never
// synced, from its full text: each prefix of whole lines (none: an empty
// file), each with the next line torn, and each followed by zeros, as a
// file system may show a size that its data did not reach.
struct LeftRecord {
  std::string kind;
  std::string text;
};
std::vector<LeftRecord> left_by_power_loss(const std::string& full) {
  std::vector<size_t> ends = {0};
  for (size_t at = full.find('\n'); at != std::string::npos; at = full.find('\n', at + 1)) ends.push_back(at + 1);
  std::vector<LeftRecord> left;
  for (size_t k = 0; k < ends.size(); ++k) {
    const std::string whole = full.substr(0, ends[k]);
    const std::string lines = std::to_string(k) + " line(s)";
    left.push_back({lines, whole});
    left.push_back({lines + " and zeros", whole + std::string(300, '\0')});
    if (k + 1 < ends.size()) {
      left.push_back({lines + " and a torn one", full.substr(0, (ends[k] + ends[k + 1]) / 2)});
    }
  }
  return left;
}

// What a start after the power loss finds where the chosen file was.
enum class After { directory_gone, directory_empty, newer_file };
constexpr After kAfter[] = {After::directory_gone, After::directory_empty, After::newer_file};
const char* after_name(After after) {
  switch (after) {
    case After::directory_gone: return "its directory gone";
    case After::directory_empty: return "its directory empty";
    case After::newer_file: return "a newer file under its name";
  }
  return "";
}

TEST_F(InMemory, WhateverAPowerLossLeavesOfAnUnsyncedRecordTheNextStartRemovesIt) {
  const Bytes newer = test_support::text_sample(700);
  for (Road road : cipher_test::kRoads) {
    prepare(road, sample_);
    ASSERT_TRUE(traced_run(road));
    ASSERT_TRUE(state_->records().empty());
    const std::vector<LeftRecord> cases = left_by_power_loss(g_record_text);
    ASSERT_GT(cases.size(), 12u) << g_record_text;
    for (const LeftRecord& left : cases) {
      for (After after : kAfter) {
        const std::string label = std::string(road_name(road)) + ", " + left.kind + ", " + after_name(after);
        SCOPED_TRACE(label);
        fs::remove_all(root());
        if (after != After::directory_gone) {
          ASSERT_TRUE(fs::create_directory(root()));
        }
        if (after == After::newer_file) cipher_test::write_file(host(name_), newer);
        cipher_test::write_file(state_->journal() + "/record-00000000000000aa",
                                Bytes(left.text.begin(), left.text.end()));

        const std::vector<replace::Recovery> found = replace::recover_interrupted();
        EXPECT_TRUE(state_->records().empty()) << "the record is kept";
        for (const replace::Recovery& r : found) {
          EXPECT_TRUE(r.action == replace::Recovered::left_alone && r.cleaned.empty() && r.left.empty())
              << r.file << ": " << static_cast<int>(r.action) << (r.left.empty() ? "" : " " + r.left.front());
        }
        EXPECT_EQ(fs::exists(root()), after != After::directory_gone);
        if (after == After::directory_empty) {
          EXPECT_EQ(cipher_test::list_dir(root()), std::vector<std::string>{});
        }
        if (after == After::newer_file) {
          EXPECT_EQ(cipher_test::list_dir(root()), std::vector<std::string>{name_});
          EXPECT_EQ(cipher_test::read_file(host(name_)), newer);
        }
      }
    }
  }
}

}  // namespace

// The roads under failure: every file operation of both roads made to fail
// in turn, a full disk, read-only files and directories, a crash at every
// operation, and termination signals; after each the data must be whole.
#include "replace/roads.h"

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/process.h"
#include "replace/recovery.h"
#include "tests/replace/support/roads.h"
#include "tests/support/file_faults.h"
#include "tests/support/samples.h"

namespace {

using replace::Outcome;
using cipher_test::Bytes;
using cipher_test::kRoads;
using cipher_test::Road;
using cipher_test::road_name;

constexpr plat::FileOp kAllOps[] = {plat::FileOp::open,  plat::FileOp::read,   plat::FileOp::write,
                                    plat::FileOp::sync,  plat::FileOp::rename, plat::FileOp::remove,
                                    plat::FileOp::close};
class Faults : public cipher_test::RoadTest {
 protected:
  // Three container blocks and a data stream past the table's 10000 bytes.
  Bytes sample_ = test_support::binary_sample(40000);
};

TEST_F(Faults, EveryFailedOperationStopsTheRoadWithTheDataWhole) {
  make_journal_dir();
  int injected = 0;
  for (Road road : kRoads) {
    for (plat::FileOp op : kAllOps) {
      prepare(road, sample_);
      plat::fault::reset_counts();
      ASSERT_EQ(run(road).outcome, Outcome::done);
      const int count = plat::fault::count(op);
      for (int n = 1; n <= count; ++n) {
        prepare(road, sample_);
        plat::fault::reset_counts();
        plat::fault::fail_nth(op, n);
        const replace::Result result = run(road);
        plat::fault::clear();
        const std::string label = std::string(road_name(road)) + ", op " +
                                  std::to_string(static_cast<int>(op)) + " #" + std::to_string(n);
        EXPECT_NE(result.outcome, Outcome::done) << label << " went unnoticed";
        EXPECT_FALSE(result.what.empty()) << label;
        expect_safe(result, label);
        ++injected;
      }
    }
  }
  EXPECT_GT(injected, 40);
}

TEST_F(Faults, AFailedReadOfThePlaintextIsAContainerFailure) {
  prepare(Road::encrypt, sample_);
  plat::fault::fail_nth(plat::FileOp::read, 1);
  const replace::Result result = run(Road::encrypt);
  plat::fault::clear();
  EXPECT_EQ(result.outcome, Outcome::container_failed);
  expect_safe(result, "first read");
}

// A file-size limit stands for a full disk: every write past it fails, and
// the road ends with a failure the notice reports.
TEST_F(Faults, AFullDiskAtAnyPointLeavesTheDataWhole) {
  for (Road road : kRoads) {
    for (rlim_t limit : {rlim_t{0}, rlim_t{40}, rlim_t{1000}, rlim_t{16000}, rlim_t{30000},
                         rlim_t{39000}, rlim_t{39990}}) {
      prepare(road, sample_);
      const std::optional<replace::Result> result = cipher_test::run_in_child([&] {
        plat::install_termination_handlers();  // as the programs do: SIGXFSZ is ignored
        const rlimit small{limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &small) != 0) ::_exit(4);
        return run(road);
      });
      ASSERT_TRUE(result.has_value());
      const std::string label = std::string(road_name(road)) + ", limit " + std::to_string(limit);
      EXPECT_EQ(result->outcome, Outcome::failed) << label << ": " << result->what;
      expect_safe(*result, label);
    }
  }
}

// Run as nobody when the tests run as root, who could write anyway.
std::optional<replace::Result> as_unprivileged(const std::string& dir,
                                             const std::function<replace::Result()>& road) {
  if (::geteuid() == 0 && ::chown(dir.c_str(), 65534, 65534) != 0) return std::nullopt;
  return cipher_test::run_in_child([&] {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    return road();
  });
}

TEST_F(Faults, AReadOnlyFileIsNotReplaced) {
  for (Road road : kRoads) {
    prepare(road, sample_);
    ASSERT_EQ(::chmod(host(name_).c_str(), 0444), 0);
    const std::optional<replace::Result> result = as_unprivileged(root(), [&] { return run(road); });
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->outcome, Outcome::failed) << result->what;
    expect_safe(*result, road_name(road));
    EXPECT_EQ(cipher_test::read_file(host(name_)), before_);
    EXPECT_EQ(cipher_test::list_dir(root()), user_files_);
  }
}

TEST_F(Faults, AReadOnlyDirectoryIsNotTouched) {
  for (Road road : kRoads) {
    prepare(road, sample_);
    ASSERT_EQ(::chmod(root().c_str(), 0555), 0);
    const std::optional<replace::Result> result = as_unprivileged(root(), [&] { return run(road); });
    ASSERT_EQ(::chmod(root().c_str(), 0755), 0);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->outcome, Outcome::failed) << result->what;
    expect_safe(*result, road_name(road));
    EXPECT_EQ(cipher_test::list_dir(root()), user_files_);
  }
}

int g_operations = 0;
int g_crash_at = 0;
void count_operation(plat::FileOp) { ++g_operations; }
void crash_at_operation(plat::FileOp) {
  if (++g_operations == g_crash_at) ::_exit(0);
}

// A crash just before any operation (so also just after the one before it)
// leaves the complete original or the complete result under the chosen name;
// the recovery at the next start then leaves no temporary and says what it
// removed.
TEST_F(Faults, ACrashAtAnyOperationLeavesTheNameWholeAndTheRecoveryCleansUp) {
  make_journal_dir();
  for (Road road : cipher_test::kEveryRoad) {
    prepare(road, sample_);
    forget_journal();
    g_operations = 0;
    plat::fault::set_observer(count_operation);
    ASSERT_EQ(run(road).outcome, Outcome::done);
    plat::fault::set_observer(nullptr);
    const int total = g_operations;
    ASSERT_GT(total, 10);
    for (int n = 1; n <= total; ++n) {
      prepare(road, sample_);
      forget_journal();
      const std::optional<replace::Result> result = cipher_test::run_in_child([&] {
        g_operations = 0;
        g_crash_at = n;
        plat::fault::set_observer(crash_at_operation);
        return run(road);
      });
      const std::string label = std::string(road_name(road)) + ", crash at #" + std::to_string(n);
      EXPECT_FALSE(result.has_value()) << label;
      expect_data_kept(label);
      expect_name_whole(label);
      expect_recovered(label);
    }
  }
}

int g_syncs = 0;
int g_sync_after_rename = 0;
// Notes which sync comes first after the road's rename onto the chosen name.
void note_sync_after_rename(plat::FileOp op, const plat::FileOpInfo&) {
  if (op == plat::FileOp::rename && g_sync_after_rename == 0) g_sync_after_rename = -1;
  if (op != plat::FileOp::sync) return;
  ++g_syncs;
  if (g_sync_after_rename == -1) g_sync_after_rename = g_syncs;
}

// The sync of the directory after the rename fails: the rename may not be
// durable, so the original is not wiped. The result stands on the name, the
// original is kept under its second name and named in the notice, the
// record stays, and the next start finishes the job. Without second names
// only the record says what to finish.
TEST_F(Faults, AFailedSyncOfTheRenameKeepsTheOriginalForTheNextStart) {
  make_journal_dir();
  for (Road road : kRoads) {
    for (const bool links : {true, false}) {
      const std::string label = std::string(road_name(road)) + (links ? "" : " without links");
      prepare(road, sample_);
      g_syncs = 0;
      g_sync_after_rename = 0;
      plat::fault::set_tracer(note_sync_after_rename);
      if (!links) plat::fault::fail_nth(plat::FileOp::link, 1, EPERM);
      ASSERT_EQ(run(road).outcome, Outcome::done) << label;
      plat::fault::clear();
      ASSERT_GT(g_sync_after_rename, 0) << label;

      prepare(road, sample_);
      if (!links) plat::fault::fail_nth(plat::FileOp::link, 1, EPERM);
      plat::fault::fail_nth(plat::FileOp::sync, g_sync_after_rename);
      const replace::Result result = run(road);
      plat::fault::clear();
      SCOPED_TRACE(label + ": " + result.what);
      EXPECT_EQ(result.outcome, Outcome::failed);
      EXPECT_TRUE(result.file_changed);
      EXPECT_NE(result.what.find("syncing failed for the directory of"), std::string::npos);
      EXPECT_TRUE(complete_data(cipher_test::read_file(host(name_))));
      std::vector<std::string> expected = user_files_;
      if (links) {
        const std::string second = road == Road::encrypt ? "FILE.$$$" : "FILE.$01";
        expected.push_back(second);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(cipher_test::read_file(host(second)), before_) << "the original is not kept whole";
        EXPECT_NE(result.what.find("the original is kept as C:\\" + second), std::string::npos);
      } else {
        EXPECT_NE(result.what.find("the original is not wiped"), std::string::npos);
      }
      EXPECT_EQ(cipher_test::list_dir(root()), expected);
      expect_safe(result, label);
      ASSERT_EQ(state_->records().size(), 1u) << "the record is not kept for the next start";

      const std::vector<replace::Recovery> recovered = replace::recover_interrupted();
      ASSERT_EQ(recovered.size(), 1u);
      EXPECT_EQ(recovered.front().action, replace::Recovered::finished);
      EXPECT_TRUE(complete_data(cipher_test::read_file(host(name_))));
      EXPECT_EQ(cipher_test::list_dir(root()), user_files_);
      EXPECT_TRUE(state_->records().empty());
    }
  }
}

std::string g_corrupt_path;
uint64_t g_corrupt_min_size = 0;
// Flips one byte in the middle of the result once it has its full size, at
// the road's next read, as a disk that silently changed it would.
void corrupt_finished_result(plat::FileOp op) {
  struct stat st {};
  if (op != plat::FileOp::read || ::stat(g_corrupt_path.c_str(), &st) != 0) return;
  if (static_cast<uint64_t>(st.st_size) < g_corrupt_min_size) return;
  Bytes bytes = cipher_test::read_file(g_corrupt_path);
  bytes[bytes.size() / 2] ^= 0x10;
  cipher_test::write_file(g_corrupt_path, bytes);
  g_corrupt_min_size = UINT64_MAX;  // once
}

// Random data is stored, not compressed, so only the checksum sees the change.
TEST_F(Faults, AResultThatDoesNotReadBackAsWrittenIsNotUsed) {
  for (Road road : kRoads) {
    prepare(road, test_support::random_sample(30000, 8));
    g_corrupt_path = host(road == Road::encrypt ? "e$n$c$r$.tmp" : "FILE.$$$");
    g_corrupt_min_size = road == Road::encrypt ? 30000 : plain_.size();
    plat::fault::set_observer(corrupt_finished_result);
    const replace::Result result = run(road);
    plat::fault::set_observer(nullptr);
    EXPECT_EQ(g_corrupt_min_size, UINT64_MAX) << "nothing was corrupted";
    EXPECT_EQ(result.outcome, Outcome::failed) << road_name(road);
    EXPECT_NE(result.what.find("does not read back"), std::string::npos) << result.what;
    expect_safe(result, road_name(road));
    EXPECT_EQ(cipher_test::read_file(host(name_)), before_);
  }
}

class RaiseAtAdvance final : public replace::Progress {
 public:
  RaiseAtAdvance(int signal_number, int at) : signal_(signal_number), at_(at) {}
  void step(replace::Step) override {}
  void advance(uint64_t, uint64_t) override {
    if (++seen_ == at_) std::raise(signal_);
  }

 private:
  int signal_;
  int at_;
  int seen_ = 0;
};

TEST_F(Faults, ATerminationSignalBeforeTheWipeRollsTheRoadBack) {
  for (Road road : kRoads) {
    for (int signal_number : {SIGTERM, SIGHUP}) {
      for (int at : {1, 2, 3}) {  // the pass's advances: its start and its reads
        prepare(road, sample_);
        const std::optional<replace::Result> result = cipher_test::run_in_child([&] {
          plat::install_termination_handlers();
          RaiseAtAdvance progress(signal_number, at);
          return run(road, progress);
        });
        ASSERT_TRUE(result.has_value());
        const std::string label = std::string(road_name(road)) + ", signal " +
                                  std::to_string(signal_number) + " at " + std::to_string(at);
        EXPECT_EQ(result->outcome, Outcome::interrupted) << label;
        EXPECT_EQ(cipher_test::read_file(host(name_)), before_) << label;
        EXPECT_EQ(cipher_test::list_dir(root()), user_files_) << label;
      }
    }
  }
}

void raise_at_rename(plat::FileOp op) {
  if (op == plat::FileOp::rename) std::raise(SIGTERM);
}

TEST_F(Faults, ATerminationSignalOnceTheWipeHasBegunFinishesTheRoad) {
  for (Road road : kRoads) {
    prepare(road, sample_);
    const std::optional<replace::Result> result = cipher_test::run_in_child([&] {
      plat::install_termination_handlers();
      plat::fault::set_observer(raise_at_rename);
      return run(road);
    });
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->outcome, Outcome::interrupted) << road_name(road);
    EXPECT_TRUE(complete_data(cipher_test::read_file(host(name_)))) << road_name(road);
    EXPECT_EQ(cipher_test::list_dir(root()), user_files_);
  }
}

}  // namespace

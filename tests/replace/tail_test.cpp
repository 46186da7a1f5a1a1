// A commit's tail left to the caller: what stands on disk until it runs,
// the progress that counts the one pass, a failed wipe in the finisher, and
// a crash at every operation of two files whose roads and tails overlap in
// one directory, recovered by the next start.
#include "replace/tail.h"

#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/chosen_file.h"
#include "replace/finisher.h"
#include "replace/recovery.h"
#include "replace/roads.h"
#include "tests/replace/support/road_fixture.h"
#include "tests/support/file_faults.h"
#include "tests/support/samples.h"

namespace {

using cipher_test::Bytes;
using replace::Outcome;

class Tails : public cipher_test::DosDriveTest {
 protected:
  // Encrypts the file `name` of drive C:, its commit's tail left in `tail`.
  replace::Result encrypt(const std::string& name, std::optional<replace::Tail>& tail,
                          replace::Progress& progress) {
    const plat::Result<plat::ChosenFile> chosen = plat::choose_dos_path("C:\\" + name);
    if (!chosen) return {Outcome::failed, "cannot find " + name};
    chosen_.push_back(*chosen);
    return replace::encrypt(chosen_.back(), code_.key(), keys_.material(), progress,
                            cipher::WriteFormat::compatible, {.tail = &tail});
  }
  replace::Result encrypt(const std::string& name, std::optional<replace::Tail>& tail) {
    cipher_test::RecordingProgress progress;
    return encrypt(name, tail, progress);
  }
  [[nodiscard]] bool is_result(const std::string& name, const Bytes& plain) const {
    const std::optional<Bytes> decoded =
        cipher_test::decode_in_memory(cipher_test::read_file(host(name)), keys_, code_.offptr);
    return decoded && *decoded == plain;
  }

  test_support::TestKeys keys_ = test_support::seeded_keys(29, {0, 20});
  cipher_test::TestCode code_{"t4i1!"};
  std::vector<plat::ChosenFile> chosen_;  // the roads' chosen files, which their tails outlive
  Bytes plain_ = test_support::binary_sample(40000);
};

// Until the tail runs the result stands on the name, the original under its
// second name and the record in the journal; the progress has counted the
// one pass alone, to its end. The tail then wipes and removes the rest.
TEST_F(Tails, UntilTheTailRunsTheOriginalIsKeptBesideTheResult) {
  make_journal_dir();
  cipher_test::write_file(host("A.TXT"), plain_);
  std::optional<replace::Tail> tail;
  cipher_test::RecordingProgress progress;
  ASSERT_EQ(encrypt("A.TXT", tail, progress).outcome, Outcome::done);
  ASSERT_TRUE(tail.has_value());
  EXPECT_TRUE(is_result("A.TXT", plain_));
  EXPECT_EQ(cipher_test::list_dir(root()), (std::vector<std::string>{"A.$$$", "A.TXT"}));
  EXPECT_EQ(cipher_test::read_file(host("A.$$$")), plain_);
  EXPECT_EQ(state_->records().size(), 1u);
  EXPECT_EQ(progress.last_total, plain_.size());
  EXPECT_EQ(progress.last_done, progress.last_total);
  EXPECT_FALSE(progress.went_back);

  const int advances = progress.advances;
  const replace::Result end = tail->run();
  EXPECT_EQ(end.outcome, Outcome::done) << end.what;
  EXPECT_EQ(progress.advances, advances) << "the tail called the road's progress";
  EXPECT_EQ(cipher_test::list_dir(root()), std::vector<std::string>{"A.TXT"});
  EXPECT_TRUE(state_->records().empty());
}

// The finisher gives back the tail's own result: a wipe whose write fails
// is a failure of a file that holds the result, not a road done.
TEST_F(Tails, TheFinisherGivesBackATailsFailure) {
  make_journal_dir();
  cipher_test::write_file(host("A.TXT"), plain_);
  std::optional<replace::Tail> tail;
  ASSERT_EQ(encrypt("A.TXT", tail).outcome, Outcome::done);
  ASSERT_TRUE(tail.has_value());
  replace::Finisher finisher;
  plat::fault::fail_nth(plat::FileOp::write, 1);
  finisher.hand(std::move(*tail));
  EXPECT_TRUE(finisher.pending());
  const replace::Result end = finisher.wait();
  plat::fault::clear();
  EXPECT_FALSE(finisher.pending());
  EXPECT_EQ(end.outcome, Outcome::failed);
  EXPECT_TRUE(end.file_changed);
  EXPECT_NE(end.what.find("wiping failed for the original of C:\\A.TXT"), std::string::npos) << end.what;
  EXPECT_TRUE(is_result("A.TXT", plain_));
}

int g_operations = 0;
int g_crash_at = 0;
void count_operation(plat::FileOp) { ++g_operations; }
void crash_at_operation(plat::FileOp) {
  if (++g_operations == g_crash_at) ::_exit(0);
}

// Two files of one directory whose second names would be the same name:
// the first file's tail waits while the second runs its whole road, as in
// a batch whose finisher is slow, then both tails run. A crash at any
// operation leaves each name whole, and the next start recovers both.
TEST_F(Tails, ACrashAnywhereInTwoOverlappingFilesLeavesBothWholeAndRecovered) {
  make_journal_dir();
  const Bytes second_plain = test_support::random_sample(30000, 3);
  const auto both = [&] {
    std::optional<replace::Tail> first;
    std::optional<replace::Tail> second;
    if (encrypt("A.TXT", first).outcome != Outcome::done || !first) return false;
    if (encrypt("A.BIN", second).outcome != Outcome::done || !second) return false;
    return first->run().outcome == Outcome::done && second->run().outcome == Outcome::done;
  };
  const auto put_originals = [&] {
    for (const std::string& name : cipher_test::list_dir(root())) ASSERT_EQ(::unlink(host(name).c_str()), 0);
    cipher_test::write_file(host("A.TXT"), plain_);
    cipher_test::write_file(host("A.BIN"), second_plain);
    state_->forget_journal();
  };
  put_originals();
  g_operations = 0;
  plat::fault::set_observer(count_operation);
  ASSERT_TRUE(both());
  plat::fault::set_observer(nullptr);
  const int total = g_operations;
  ASSERT_GT(total, 40);
  const std::vector<std::string> names{"A.BIN", "A.TXT"};
  for (int n = 1; n <= total; ++n) {
    put_originals();
    const std::optional<replace::Result> ended = cipher_test::run_in_child([&] {
      g_operations = 0;
      g_crash_at = n;
      plat::fault::set_observer(crash_at_operation);
      return replace::Result{both() ? Outcome::done : Outcome::failed, {}};
    });
    const std::string label = "crash at #" + std::to_string(n);
    EXPECT_FALSE(ended.has_value()) << label;
    (void)replace::recover_interrupted();
    EXPECT_EQ(cipher_test::list_dir(root()), names) << label;
    EXPECT_TRUE(state_->records().empty()) << label;
    const Bytes first_now = cipher_test::read_file(host("A.TXT"));
    const Bytes second_now = cipher_test::read_file(host("A.BIN"));
    EXPECT_TRUE(first_now == plain_ || is_result("A.TXT", plain_)) << label;
    EXPECT_TRUE(second_now == second_plain || is_result("A.BIN", second_plain)) << label;
  }
}

}  // namespace

// The roads with recovery data: decoding repairs a damaged modern file on
// the way and says what it repaired, or refuses one beyond repair with the
// loss named; the repair road rebuilds the file as it was written, byte for
// byte, without any key, leaves an intact file, one beyond repair and one
// without recovery data as they are, and a crash at any of its operations
// leaves the damaged or the repaired file, which the next start cleans up
// after; a file of version 1 still decodes.
#include "replace/roads.h"

#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cipher/modern_file.h"
#include "cipher/recovery_data.h"
#include "replace/recovery.h"
#include "tests/replace/support/roads.h"
#include "tests/support/file_faults.h"
#include "tests/support/memory_stream.h"
#include "tests/support/samples.h"

namespace {

using cipher::WriteFormat;
using cipher_test::Bytes;
using cipher_test::Road;
using replace::Outcome;
namespace recovery = cipher::recovery;
constexpr size_t kPiece = recovery::kPieceLen;

class RecoveryRoads : public cipher_test::RoadTest {
 protected:
  // Encrypts `plain_` in the modern format with `share` percent of recovery
  // data and keeps the file as intact_.
  void encrypt_modern(unsigned share = recovery::kDefaultShare) {
    prepare(Road::encrypt, plain_);
    cipher_test::RecordingProgress quiet;
    const cipher::CodeKey new_code = new_code_.key();
    const replace::Result result = cipher_test::run_road(Road::encrypt, "C:\\" + name_, code_.key(),
                                                         keys_.material(), quiet, WriteFormat::modern, &new_code,
                                                         nullptr, share);
    ASSERT_EQ(result.outcome, Outcome::done) << result.what;
    intact_ = cipher_test::read_file(host(name_));
  }
  // Puts `bytes` under the chosen name, as the file a road starts from.
  void put(const Bytes& bytes, Road road = Road::decode) {
    cipher_test::write_file(host(name_), bytes);
    road_ = road;
    before_ = bytes;
  }
  replace::Result decode() {
    cipher_test::RecordingProgress quiet;
    return cipher_test::run_road(Road::decode, "C:\\" + name_, code_.key(), keys_.material(), quiet);
  }
  replace::Repaired repair() {
    const plat::Result<plat::ChosenFile> chosen = plat::choose_dos_path("C:\\" + name_);
    EXPECT_TRUE(chosen);
    cipher_test::RecordingProgress progress;
    replace::Repaired repaired = replace::repair(*chosen, progress);
    EXPECT_FALSE(progress.went_back);
    return repaired;
  }
  // Where the only group of intact_ lies.
  recovery::GroupPlace place() const {
    test_support::MemorySource in(intact_);
    recovery::RecoverySource source(in);
    std::vector<uint8_t> buf(1 << 20);
    size_t stream = 0;
    for (long n = 0; (n = source.read(buf)) > 0;) stream += static_cast<size_t>(n);
    return recovery::group_place(recovery::layout_for_share(recovery::kDefaultShare), stream, 0);
  }

  // Random: 200000 bytes are stored, four sealed chunks in one group.
  Bytes plain_ = test_support::random_sample(200000, 31);
  Bytes intact_;
};

// One kind of damage to intact_, and what decoding and repairing say of it.
struct Damage {
  const char* what;
  std::function<void(Bytes&, const recovery::GroupPlace&)> apply;
  const char* words;  // the report's, for a repair; beyond repair when it starts so
};

void zero(Bytes& f, uint64_t at, size_t len) {
  std::fill_n(f.begin() + static_cast<ptrdiff_t>(at), len, uint8_t{0});
}

const std::vector<Damage>& damages() {
  static const std::vector<Damage> table = {
      {"a bit of the first chunk", [](Bytes& f, const recovery::GroupPlace& p) { f[p.data_at + 500] ^= 1; },
       "repaired 1 chunk"},
      {"a zeroed sector in the third chunk",
       [](Bytes& f, const recovery::GroupPlace& p) { zero(f, p.data_at + 36 * kPiece, kPiece); }, "repaired 1 chunk"},
      {"the zeroed header", [](Bytes& f, const recovery::GroupPlace&) { zero(f, 0, kPiece); },
       "repaired its recovery data"},
      {"1 KiB cut off", [](Bytes& f, const recovery::GroupPlace&) { f.resize(f.size() - 1024); },
       "repaired its recovery data"},
      {"bytes after the end", [](Bytes& f, const recovery::GroupPlace&) { f.insert(f.end(), 100, 7); },
       "repaired its recovery data"},
      {"sectors in three chunks",
       [](Bytes& f, const recovery::GroupPlace& p) {
         for (uint64_t k : {2, 20, 40}) zero(f, p.data_at + k * kPiece, kPiece);
       },
       "repaired 3 chunks"},
      {"cut inside its parity", [](Bytes& f, const recovery::GroupPlace& p) { f.resize(p.parity_at + 100); },
       "beyond repair"},
  };
  return table;
}

bool beyond(const Damage& d) { return std::string(d.words).starts_with("beyond repair"); }

TEST_F(RecoveryRoads, DecodingRepairsOnTheWayOrRefusesWithTheLossNamed) {
  encrypt_modern();
  ASSERT_EQ(intact_[cipher::modern::kSignatureLen], cipher::modern::kVersion);
  ASSERT_EQ(intact_[cipher::modern::kFlagsAt], cipher::modern::kRecoveryFlag);
  const recovery::GroupPlace p = place();
  for (const Damage& d : damages()) {
    SCOPED_TRACE(d.what);
    Bytes damaged = intact_;
    d.apply(damaged, p);
    put(damaged);
    const replace::Result result = decode();
    if (beyond(d)) {
      EXPECT_EQ(result.outcome, Outcome::damaged);
      EXPECT_TRUE(result.repaired.starts_with("beyond repair: ")) << result.repaired;
      EXPECT_EQ(cipher_test::read_file(host(name_)), damaged);
      expect_safe(result, d.what);
      continue;
    }
    ASSERT_EQ(result.outcome, Outcome::done) << result.what;
    EXPECT_EQ(result.repaired, d.words);
    EXPECT_EQ(cipher_test::read_file(host(name_)), plain_);
    EXPECT_EQ(cipher_test::list_dir(root()), user_files_);
  }
}

TEST_F(RecoveryRoads, RepairGivesTheFileAsItWasWrittenWithoutAnyKey) {
  encrypt_modern();
  const recovery::GroupPlace p = place();
  for (const Damage& d : damages()) {
    SCOPED_TRACE(d.what);
    Bytes damaged = intact_;
    d.apply(damaged, p);
    put(damaged, Road::encrypt);
    const replace::Repaired repaired = repair();
    EXPECT_TRUE(state_->records().empty());
    EXPECT_EQ(cipher_test::list_dir(root()), user_files_);
    if (beyond(d)) {
      EXPECT_EQ(repaired.road.outcome, Outcome::damaged);
      EXPECT_TRUE(repaired.found.words().starts_with("beyond repair: ")) << repaired.found.words();
      EXPECT_EQ(cipher_test::read_file(host(name_)), damaged);
      continue;
    }
    ASSERT_EQ(repaired.road.outcome, Outcome::done) << repaired.road.what;
    EXPECT_EQ(repaired.found.words(), d.words);
    EXPECT_EQ(cipher_test::read_file(host(name_)), intact_);
  }
  // The repaired file decodes.
  put(intact_);
  ASSERT_EQ(decode().outcome, Outcome::done);
  EXPECT_EQ(cipher_test::read_file(host(name_)), plain_);
}

TEST_F(RecoveryRoads, AnIntactFileIsReadOnlyAndAFileWithoutRecoveryDataSaysSo) {
  encrypt_modern();
  put(intact_, Road::encrypt);
  plat::fault::reset_counts();
  const replace::Repaired intact = repair();
  EXPECT_EQ(intact.road.outcome, Outcome::done);
  EXPECT_EQ(intact.found.words(), "intact");
  EXPECT_EQ(plat::fault::count(plat::FileOp::write), 0);
  EXPECT_EQ(plat::fault::count(plat::FileOp::rename), 0);
  EXPECT_EQ(cipher_test::read_file(host(name_)), intact_);

  encrypt_modern(0);  // the recovery flag clear
  ASSERT_EQ(intact_[cipher::modern::kFlagsAt], 0);
  const Bytes compatible = cipher_test::encrypted_by_rule(plain_, keys_, offptr_);
  for (const Bytes& file : {intact_, compatible, plain_}) {
    put(file, Road::encrypt);
    const replace::Repaired none = repair();
    EXPECT_EQ(none.road.outcome, Outcome::not_encrypted);
    EXPECT_EQ(cipher_test::read_file(host(name_)), file);
    EXPECT_EQ(cipher_test::list_dir(root()), user_files_);
  }
}

TEST_F(RecoveryRoads, AFileWithoutRecoveryDataStillDecodes) {
  encrypt_modern(0);
  ASSERT_EQ(intact_[cipher::modern::kSignatureLen], cipher::modern::kVersion);
  ASSERT_EQ(intact_[cipher::modern::kFlagsAt], 0);
  EXPECT_FALSE(recovery::shows_recovery_data(std::span(intact_).first(recovery::kProbeLen)));
  put(intact_);
  const replace::Result result = decode();
  ASSERT_EQ(result.outcome, Outcome::done);
  EXPECT_TRUE(result.repaired.empty());
  EXPECT_EQ(cipher_test::read_file(host(name_)), plain_);
}

int g_operations = 0;
int g_crash_at = 0;
void count_operation(plat::FileOp) { ++g_operations; }
void crash_at_operation(plat::FileOp) {
  if (++g_operations == g_crash_at) ::_exit(0);
}

// A crash just before any operation of a repair leaves the damaged file or
// the repaired one under its name, and the next start leaves no temporary
// and no record.
TEST_F(RecoveryRoads, ACrashAtAnyOperationOfARepairLeavesTheDamagedOrTheRepairedFile) {
  make_journal_dir();
  encrypt_modern();
  Bytes damaged = intact_;
  zero(damaged, place().data_at + 20 * kPiece, kPiece);
  put(damaged, Road::encrypt);
  forget_journal();
  g_operations = 0;
  plat::fault::set_observer(count_operation);
  ASSERT_EQ(repair().road.outcome, Outcome::done);
  plat::fault::set_observer(nullptr);
  const int total = g_operations;
  ASSERT_GT(total, 10);
  for (int n = 1; n <= total; ++n) {
    const std::string label = "crash at #" + std::to_string(n);
    SCOPED_TRACE(label);
    put(damaged, Road::encrypt);
    forget_journal();
    const std::optional<replace::Result> result = cipher_test::run_in_child([&] {
      g_operations = 0;
      g_crash_at = n;
      plat::fault::set_observer(crash_at_operation);
      return repair().road;
    });
    EXPECT_FALSE(result.has_value());
    const Bytes crashed = cipher_test::read_file(host(name_));
    EXPECT_TRUE(crashed == damaged || crashed == intact_) << "neither the damaged nor the repaired file";
    (void)replace::recover_interrupted();
    const Bytes recovered = cipher_test::read_file(host(name_));
    EXPECT_TRUE(recovered == damaged || recovered == intact_);
    EXPECT_EQ(cipher_test::list_dir(root()), user_files_) << "a temporary is left after the recovery";
    EXPECT_TRUE(state_->records().empty());
  }
}

}  // namespace

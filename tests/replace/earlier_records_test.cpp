// Records of every layout this project has written, recovered where their
// device numbers matter: a file system on a block device, where stat's
// st_dev (which the earlier layout wrote) and statx's numbers (which this
// one writes) differ. A road is crashed at points along its way, its record
// rewritten as the version of that layout wrote it, and the next start must
// finish or roll back the operation and leave nothing behind.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "replace/recovery.h"
#include "tests/replace/support/roads.h"
#include "tests/support/file_faults.h"
#include "tests/support/samples.h"

namespace {

using cipher_test::Bytes;
using cipher_test::Road;
using replace::Recovered;

int g_ops = 0;
int g_crash_at = 0;
void count_op(plat::FileOp) { ++g_ops; }
void crash_at_op(plat::FileOp) {
  if (++g_ops == g_crash_at) ::_exit(0);
}

// The words of a line.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// A device number of this layout (major << 32 | minor) as stat's st_dev.
std::string st_dev_of(const std::string& word) {
  const uint64_t dev = std::stoull(word);
  return std::to_string(static_cast<uint64_t>(::makedev(static_cast<unsigned>(dev >> 32),
                                                        static_cast<unsigned>(dev & 0xffffffffu))));
}

// A record of this layout as the version before birth times wrote it:
// "quardel-journal 1", stat's st_dev and st_ino for each file and nothing
// more of it, no time in a plan.
std::string as_layout_1(const std::string& text) {
  std::istringstream in(text);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    const std::vector<std::string> w = words(line);
    if (line == "quardel-journal 2") {
      out += "quardel-journal 1";
    } else if (!w.empty() && w[0] == "chosen" && w.size() == 7) {
      out += "chosen " + st_dev_of(w[1]) + " " + w[2] + " " + w[6];
    } else if (!w.empty() && w[0] == "plan" && w.size() == 4) {
      out += "plan " + w[1] + " " + w[3];
    } else if (!w.empty() && w[0] == "temp" && w.size() == 6) {
      out += "temp " + w[1] + " " + st_dev_of(w[2]) + " " + w[3] + " " + w[5];
    } else {
      out += line;
    }
    out += '\n';
  }
  return out;
}

struct Layout {
  const char* label;
  std::string (*rewrite)(const std::string& text);
};
std::string as_written(const std::string& text) { return text; }
const Layout kLayouts[] = {{"layout 1 (stat's st_dev)", as_layout_1}, {"layout 2 (statx's numbers)", as_written}};

// Drive C: on a file system on a block device, the journal where it always is.
class EarlierRecords : public cipher_test::RoadTest {
 protected:
  void SetUp() override {
    cipher_test::RoadTest::SetUp();
    block_.emplace();
    if (!block_->path()) GTEST_SKIP() << block_->why_none();
    drive_.reset();
    drive_.emplace("C", *block_->path());
  }
  void TearDown() override {
    cipher_test::RoadTest::TearDown();
    block_.reset();
  }

  // The operations of a whole road on the sample.
  int road_ops(Road road) {
    prepare(road, sample_);
    g_ops = 0;
    plat::fault::set_observer(count_op);
    EXPECT_EQ(run(road).outcome, replace::Outcome::done);
    plat::fault::set_observer(nullptr);
    return g_ops;
  }
  // Crashes the road just before its operation `at`; the one record's path,
  // or nothing when the road ended first or left no record.
  std::optional<std::string> crash_at(Road road, int at) {
    prepare(road, sample_);
    const std::optional<replace::Result> result = cipher_test::run_in_child([&] {
      g_ops = 0;
      g_crash_at = at;
      plat::fault::set_observer(crash_at_op);
      return run(road);
    });
    const std::vector<std::string> records = state_->records();
    if (result || records.size() != 1) return std::nullopt;
    return state_->journal() + "/" + records[0];
  }

  std::optional<cipher_test::BlockDeviceDir> block_;
  Bytes sample_ = test_support::binary_sample(40000);
};

TEST_F(EarlierRecords, EveryLayoutsRecordOfACrashedRoadIsRecoveredOnABlockDevice) {
  make_journal_dir();
  int with_temporaries = 0;
  for (Road road : cipher_test::kRoads) {
    const int total = road_ops(road);
    for (const Layout& layout : kLayouts) {
      for (int at = 3; at <= total; at += 5) {
        const std::string label = std::string(cipher_test::road_name(road)) + ", " + layout.label +
                                  ", crashed at #" + std::to_string(at);
        SCOPED_TRACE(label);
        const std::optional<std::string> record = crash_at(road, at);
        if (!record) continue;
        const Bytes text = cipher_test::read_file(*record);
        const std::string rewritten = layout.rewrite({text.begin(), text.end()});
        cipher_test::write_file(*record, Bytes(rewritten.begin(), rewritten.end()));
        const bool in_place = cipher_test::read_file(host(name_)) != before_;
        with_temporaries += cipher_test::list_dir(root()) != user_files_ ? 1 : 0;
        const std::vector<replace::Recovery> found = replace::recover_interrupted();
        expect_name_whole(label);
        EXPECT_EQ(cipher_test::list_dir(root()), user_files_) << "a temporary is left";
        EXPECT_TRUE(state_->records().empty()) << "the record is left";
        for (const replace::Recovery& r : found) {
          EXPECT_EQ(r.action, in_place ? Recovered::finished : Recovered::rolled_back);
          EXPECT_TRUE(r.left.empty()) << r.left.front();
        }
      }
    }
  }
  EXPECT_GT(with_temporaries, 10) << "too few crashes left temporaries to recover";
}

}  // namespace

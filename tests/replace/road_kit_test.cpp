// A batch's kit: roads through one kit give the bytes roads of their own
// give, the kit's threads serve every road after the first, its slots and
// buffers hold nothing of a file once the road has ended, and a road after
// one that stopped halfway is as exact as any.
#include "pass/kit.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cipher/modern_file.h"
#include "compress/pipeline.h"
#include "compress/rdc.h"
#include "pass/pass.h"
#include "platform/file.h"
#include "tests/replace/support/roads.h"
#include "tests/support/cpu_count.h"
#include "tests/support/file_faults.h"
#include "tests/support/samples.h"

namespace {

using cipher_test::Bytes;
using cipher_test::kCpuCounts;
using cipher_test::Road;
using replace::Outcome;

class QuietProgress final : public replace::Progress {
 public:
  void step(replace::Step) override {}
  void advance(uint64_t, uint64_t) override {}
};

// Counts the questions whether to stop, and asks to stop at the nth.
class StopAt final : public replace::Progress {
 public:
  explicit StopAt(int nth) : nth_(nth) {}
  void step(replace::Step) override {}
  void advance(uint64_t, uint64_t) override {}
  bool stop_requested() override { return ++asked == nth_; }
  int asked = 0;

 private:
  int nth_;
};

using Table = std::array<compress::HashEntry, compress::kHashLen>;
Table saved_table() {
  Table t;
  std::copy(std::begin(compress::hash_tbl), std::end(compress::hash_tbl), t.begin());
  return t;
}
void restore_table(const Table& t) { std::copy(t.begin(), t.end(), std::begin(compress::hash_tbl)); }

size_t thread_count() {
  const auto tasks = std::filesystem::directory_iterator("/proc/self/task");
  return static_cast<size_t>(std::distance(tasks, std::filesystem::directory_iterator{}));
}

// Where a kit's stores hold a byte that is not zero: "" when none does.
std::string where_not_cleared(const pass::Kit& kit) {
  const struct {
    const char* name;
    std::vector<std::span<const uint8_t>> held;
  } stores[] = {{"compressing", kit.compressing.bytes_held()}, {"expanding", kit.expanding.bytes_held()},
                {"checking", kit.checking.bytes_held()},       {"reading", kit.reading.bytes_held()},
                {"writing", kit.writing.bytes_held()},         {"feeding", kit.feeding.bytes_held()}};
  for (const auto& store : stores) {
    for (const std::span<const uint8_t> bytes : store.held) {
      if (std::any_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b != 0; })) return store.name;
    }
  }
  return "";
}

size_t buffers_held(const pass::Kit& kit) {
  return kit.compressing.bytes_held().size() + kit.expanding.bytes_held().size() +
         kit.checking.bytes_held().size() + kit.reading.bytes_held().size() + kit.writing.bytes_held().size() +
         kit.feeding.bytes_held().size();
}

struct Sample {
  const char* label;
  Bytes data;
};

// Either side of the size from which the roads start threads, and sizes
// that start workers.
std::vector<Sample> samples() {
  return {{"text, 100 KiB", test_support::text_sample(100 << 10)},
          {"binary, 2 MiB", test_support::binary_sample(2 << 20)},
          {"short", {'h', 'e', 'l', 'l', 'o'}},
          {"random, 700 KiB", test_support::random_sample(700 << 10, 3)},
          {"text, 1.5 MiB", test_support::text_sample(3 << 19)},
          {"empty", {}}};
}

class RoadKits : public cipher_test::RoadTest {
 protected:
  // Runs `road` on `plain` (prepared for it) with `kit` (none: its own) and
  // gives the chosen file's bytes after it.
  Bytes road_bytes(Road road, const Bytes& plain, pass::Kit* kit) {
    prepare(road, plain);
    QuietProgress quiet;
    const replace::Result result = run(road, quiet, kit);
    EXPECT_EQ(result.outcome, Outcome::done) << result.what;
    return cipher_test::read_file(host(name_));
  }
};

TEST_F(RoadKits, RoadsThroughOneKitGiveTheBytesOfRoadsOfTheirOwn) {
  const std::vector<Sample> files = samples();
  for (Road road : cipher_test::kEveryRoad) {
    SCOPED_TRACE(cipher_test::road_name(road));
    const Table start = saved_table();
    std::vector<Bytes> alone;
    for (const Sample& s : files) alone.push_back(road_bytes(road, s.data, nullptr));
    restore_table(start);
    pass::Kit kit;
    for (size_t k = 0; k < files.size(); ++k) {
      SCOPED_TRACE(files[k].label);
      EXPECT_EQ(road_bytes(road, files[k].data, &kit), alone[k]);
      if (road == Road::decode) {
        EXPECT_EQ(alone[k], files[k].data);
      }
    }
  }
}

// Random bytes, so that the encrypted file the decoding road reads is as
// large as the plain text and starts the road's threads too.
TEST_F(RoadKits, TheKitsThreadsServeEveryRoadAfterTheFirst) {
  const Bytes data = test_support::random_sample(1 << 20, 5);
  for (unsigned cpus : kCpuCounts) {
    SCOPED_TRACE(std::to_string(cpus) + " CPUs");
    const test_support::CpuCount set(cpus);
    const size_t before = thread_count();
    {
      pass::Kit kit;
      constexpr int kRounds = 3;
      for (int k = 0; k < kRounds; ++k) {
        for (Road road : cipher_test::kEveryRoad) (void)road_bytes(road, data, &kit);
      }
      // A road holds at most the read-ahead, the writer, the read-back, a
      // recode's feed and three pipelines' workers at once.
      const unsigned at_once = 4 + 3 * compress::workers_for(data.size());
      EXPECT_LE(kit.parked_threads().threads_started(), at_once);
      // Each road started the writer and the read-back at least.
      EXPECT_GE(kit.parked_threads().tasks_started(), 2u * kRounds * std::size(cipher_test::kEveryRoad));
      EXPECT_GT(thread_count(), before);  // parked between roads
    }
    EXPECT_EQ(thread_count(), before);
  }
}

// A modern file's key is drawn, and its chunks sealed, on the kit's crew.
TEST_F(RoadKits, AModernFilesThreadsAreTheKitsToo) {
  pass::Kit kit;
  constexpr int kRoads = 3;
  for (int k = 0; k < kRoads; ++k) {
    prepare(Road::encrypt, test_support::text_sample(300 << 10));
    QuietProgress quiet;
    const replace::Result result = cipher_test::run_road(Road::encrypt, "C:\\" + name_, {offptr_, code_.code},
                                                         keys_.material(), quiet, cipher::WriteFormat::modern,
                                                         nullptr, &kit);
    ASSERT_EQ(result.outcome, Outcome::done) << result.what;
    EXPECT_EQ(where_not_cleared(kit), "");
  }
  EXPECT_GE(kit.parked_threads().tasks_started(), 2u * kRoads);  // the key and the sealer, for each file
  EXPECT_LE(kit.parked_threads().threads_started(), 2u);
}

// A batch of modern files pays one Argon2id run for its code, whatever the
// count of files, and reading them back pays none; each file still has its
// own salt and key.
TEST_F(RoadKits, ABatchOfModernFilesDrawsItsCodesKeyOnce) {
  pass::Kit kit;
  const uint64_t before = cipher::modern::argon2id_runs();
  std::vector<Bytes> written;
  for (int k = 0; k < 12; ++k) {
    prepare(Road::encrypt, test_support::text_sample(static_cast<size_t>(100 + k)));
    QuietProgress quiet;
    const replace::Result result = cipher_test::run_road(Road::encrypt, "C:\\" + name_, {offptr_, code_.code},
                                                         keys_.material(), quiet, cipher::WriteFormat::modern,
                                                         nullptr, &kit);
    ASSERT_EQ(result.outcome, Outcome::done) << result.what;
    ASSERT_EQ(result.format, cipher::WriteFormat::modern);
    written.push_back(cipher_test::read_file(host(name_)));
  }
  EXPECT_EQ(cipher::modern::argon2id_runs() - before, 1u);
  EXPECT_FALSE(std::equal(written[0].begin() + 22, written[0].begin() + 38, written[1].begin() + 22))
      << "each file has a salt of its own";
  QuietProgress quiet;
  const replace::Result decoded = cipher_test::run_road(Road::decode, "C:\\" + name_, {offptr_, code_.code},
                                                        keys_.material(), quiet, cipher::WriteFormat::compatible,
                                                        nullptr, &kit);
  ASSERT_EQ(decoded.outcome, Outcome::done) << decoded.what;
  EXPECT_EQ(decoded.format, cipher::WriteFormat::modern) << "the format it read";
  EXPECT_EQ(cipher_test::read_file(host(name_)), test_support::text_sample(111));
  EXPECT_EQ(cipher::modern::argon2id_runs() - before, 1u);
}

// The kit first serves roads with every thread they may start, so that the
// checks at fewer CPUs look at every store too.
TEST_F(RoadKits, TheKitHoldsNothingOfAFileOnceItsRoadHasEnded) {
  pass::Kit kit;
  std::vector<Sample> files = samples();
  files.push_back({"random, read ahead", test_support::random_sample(pass::kReadAheadFrom, 8)});
  for (unsigned cpus : kCpuCounts) {
    const test_support::CpuCount set(cpus);
    for (const Sample& s : files) {
      for (Road road : cipher_test::kEveryRoad) {
        SCOPED_TRACE(std::string(s.label) + ", " + cipher_test::road_name(road) + ", " + std::to_string(cpus) +
                     " CPUs");
        (void)road_bytes(road, s.data, &kit);
        EXPECT_EQ(where_not_cleared(kit), "");
      }
    }
  }
  // Every store was used, so the checks above looked at something.
  EXPECT_FALSE(kit.compressing.bytes_held().empty());
  for (const auto* store : {&kit.expanding, &kit.checking}) EXPECT_FALSE(store->bytes_held().empty());
  for (const auto* ring : {&kit.reading, &kit.writing, &kit.feeding}) EXPECT_FALSE(ring->bytes_held().empty());
}

// Roads alone borrow the process's kit: its threads serve every road after
// the first, and it holds nothing of a file once the road has ended.
TEST_F(RoadKits, RoadsAloneShareTheProcesssKitAndLeaveNothingInIt) {
  const Bytes data = test_support::random_sample(1 << 20, 6);
  unsigned threads_after_first = 0;
  for (int round = 0; round < 3; ++round) {
    for (Road road : cipher_test::kEveryRoad) {
      SCOPED_TRACE(std::string(cipher_test::road_name(road)) + ", round " + std::to_string(round));
      (void)road_bytes(road, data, nullptr);
      const pass::Kit kit(false);
      ASSERT_TRUE(kit.is_the_processs());
      EXPECT_EQ(where_not_cleared(kit), "");
      EXPECT_GT(buffers_held(kit), 0u);
    }
    const pass::Kit kit(false);
    if (round == 0) threads_after_first = kit.parked_threads().threads_started();
    EXPECT_EQ(kit.parked_threads().threads_started(), threads_after_first) << "round " << round;
  }
  EXPECT_GT(threads_after_first, 0u);
}

// A road alone while another holds the process's kit takes a kit of its
// own, and gives the held one no task.
TEST_F(RoadKits, ARoadAloneBesideAHeldProcessKitTakesOneOfItsOwn) {
  const pass::Kit held(false);
  ASSERT_TRUE(held.is_the_processs());
  const uint64_t tasks = held.parked_threads().tasks_started();
  const Bytes data = test_support::text_sample(1 << 20);
  for (Road road : cipher_test::kEveryRoad) {
    SCOPED_TRACE(cipher_test::road_name(road));
    const pass::Kit other(false);
    EXPECT_FALSE(other.is_the_processs());
    const Bytes alone = road_bytes(road, data, nullptr);
    if (road == Road::decode) {
      EXPECT_EQ(alone, data);
    }
  }
  EXPECT_EQ(held.parked_threads().tasks_started(), tasks);
}

// A road stopped halfway leaves threads in the crew and slots in the kit;
// the next road on the kit holds nothing of the first file and gives the
// bytes a road of its own gives from the same table.
TEST_F(RoadKits, ARoadAfterOneThatStoppedHalfwayIsExact) {
  const Bytes first = test_support::text_sample(2 << 20);
  const Bytes next = test_support::binary_sample(1 << 20);
  enum class Stop { write_fails, read_fails, cancelled };
  for (Road road : cipher_test::kEveryRoad) {
    // A whole road first, to find its middle: its writes, reads and questions.
    prepare(road, first);
    plat::fault::reset_counts();
    StopAt counting(0);
    ASSERT_EQ(run(road, counting).outcome, Outcome::done);
    const int writes = plat::fault::count(plat::FileOp::write);
    const int reads = plat::fault::count(plat::FileOp::read);
    for (Stop stop : {Stop::write_fails, Stop::read_fails, Stop::cancelled}) {
      SCOPED_TRACE(std::string(cipher_test::road_name(road)) + ", stop " + std::to_string(static_cast<int>(stop)));
      pass::Kit kit;
      prepare(road, first);
      if (stop == Stop::write_fails) plat::fault::fail_nth(plat::FileOp::write, writes / 2);
      if (stop == Stop::read_fails) plat::fault::fail_nth(plat::FileOp::read, reads / 2);
      StopAt progress(stop == Stop::cancelled ? counting.asked / 2 : 0);
      const replace::Result stopped = run(road, progress, &kit);
      plat::fault::clear();
      EXPECT_NE(stopped.outcome, Outcome::done);
      EXPECT_EQ(cipher_test::read_file(host(name_)), before_);
      EXPECT_GT(buffers_held(kit), 0u);
      EXPECT_EQ(where_not_cleared(kit), "");

      const Table after_stop = saved_table();
      const Bytes through_kit = road_bytes(road, next, &kit);
      restore_table(after_stop);
      EXPECT_EQ(through_kit, road_bytes(road, next, nullptr));
      EXPECT_EQ(where_not_cleared(kit), "");
    }
  }
}

}  // namespace

// Tests of the block pipelines: blocks compressed ahead are kept only when the
// carried table would have given the same bytes, and redone where one of its
// entries yields a copy; the container over pipelines equals the sequential
// one in bytes, results, writes and table, damage and failures included.
#include "compress/pipeline.h"
#include "compress/container.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <span>
#include <utility>
#include <thread>

#include "tests/support/cpu_count.h"
#include "tests/support/memory_stream.h"
#include "tests/compress/support/codec_support.h"
#include "tests/support/samples.h"

namespace compress {
namespace {

using testing::Bytes;
using test_support::MemorySink;
using test_support::MemorySource;
using testing::bytes_of;
using testing::concat;

struct Table {
  std::array<HashEntry, kHashLen> entries;
  Table() { entries.fill(kNoPosition); }
};

unsigned bucket_of(const uint8_t* p) { return rdc_hash(p[0], p[1], p[2]) & (kHashLen - 1); }

// Random bytes with no run of three and no three-byte sequence that falls in
// `avoided`'s bucket, so that only the block's own "AAB" reads that bucket.
Bytes filler(size_t count, uint32_t seed, unsigned avoided) {
  Bytes out = test_support::random_sample(count, seed);
  for (size_t i = 2; i < out.size(); ++i) {
    while ((out[i] == out[i - 1] && out[i] == out[i - 2]) || bucket_of(&out[i - 2]) == avoided ||
           out[i] == 'A')
      ++out[i];
  }
  return out;
}

struct Outcome {
  int result;
  Bytes bytes;
  Table table;
  CompressCounts counts;
};

// Compresses `block` after the table `carried` through a pipeline with
// three workers, which therefore compresses it ahead from an empty table.
Outcome through_pipeline(const Bytes& block, const Table& carried, Merging merging) {
  Outcome out{0, {}, carried, {}};
  CompressPipeline pipeline(out.table.entries, 3, 0, merging);
  const std::span<uint8_t> room = pipeline.input();
  std::copy(block.begin(), block.end(), room.begin());
  pipeline.submit(static_cast<unsigned>(block.size()));
  const CompressedBlock got = pipeline.take();
  out.result = got.result;
  out.bytes.assign(got.bytes.begin(), got.bytes.end());
  out.counts = pipeline.counts();
  return out;
}

Outcome one_call(const Bytes& block, const Table& carried) {
  Outcome out{0, Bytes(block.size()), carried, {}};
  out.result = rdc_compress(block.data(), static_cast<unsigned>(block.size()), out.bytes.data(),
                            out.table.entries.data(), kHashLen);
  out.bytes.resize(static_cast<size_t>(std::abs(out.result)));
  return out;
}

// A carried entry in the bucket of "AAB" pointing at `entry`, in a block
// whose "AAB" at 1 lies inside a run (so the block never reads its bucket
// there) and whose next "AAB" sits at `at`.
struct StaleCase {
  const char* name;
  size_t at;
  HashEntry entry;
  bool copies;  // whether the carried entry yields a copy at `at`
};

// Each case with either place of merging.
std::vector<std::pair<StaleCase, Merging>> cases_by_merging(std::span<const StaleCase> cases) {
  std::vector<std::pair<StaleCase, Merging>> out;
  for (const Merging merging : {Merging::in_caller, Merging::on_a_thread}) {
    for (const StaleCase& c : cases) out.emplace_back(c, merging);
  }
  return out;
}

TEST(CompressPipeline, RedoesABlockExactlyWhereACarriedEntryYieldsACopy) {
  const unsigned aab = bucket_of(reinterpret_cast<const uint8_t*>("AAB"));
  const StaleCase cases[] = {
      {"entry 10 back", 11, 1, true},
      {"entry 4098 back, the farthest a copy reaches", 4099, 1, true},
      {"entry 4099 back, too far", 4100, 1, false},
      {"entry at the read itself", 200, 200, false},
      {"entry after the read", 200, 900, false},
      {"entry whose bytes differ", 200, 150, false},
      {"entry whose third byte alone differs (AAA)", 200, 0, false},
      {"entry 2 back, too near for three bytes", 200, 198, false},
  };
  for (const auto& [c, merging] : cases_by_merging(cases)) {
    SCOPED_TRACE(::testing::Message() << c.name << (merging == Merging::on_a_thread ? ", merging thread" : ", merged in the caller"));
    // Zeros at the end keep the block from being given up.
    const Bytes block = concat({bytes_of("AAAB"), filler(c.at - 4, 1, aab), bytes_of("AABx"),
                                Bytes(9000, 0)});
    ASSERT_EQ(Bytes(block.begin() + 1, block.begin() + 4), bytes_of("AAB"));
    ASSERT_EQ(Bytes(block.begin() + static_cast<std::ptrdiff_t>(c.at), block.begin() + static_cast<std::ptrdiff_t>(c.at) + 3), bytes_of("AAB"));
    Table carried;
    carried.entries[aab] = c.entry;
    const Outcome exact = one_call(block, carried);
    const Outcome piped = through_pipeline(block, carried, merging);
    EXPECT_EQ(piped.result, exact.result);
    EXPECT_EQ(piped.bytes, exact.bytes);
    EXPECT_EQ(piped.table.entries, exact.table.entries);
    EXPECT_EQ(piped.counts.redone, c.copies ? 1u : 0u);
    EXPECT_EQ(piped.counts.kept, c.copies ? 0u : 1u);
    EXPECT_GT(exact.result, 0);
    // The entry matters exactly when it copies: a fresh table gives other bytes.
    EXPECT_EQ(one_call(block, Table{}).bytes != exact.bytes, c.copies);
  }
}

// The same, with the entry left by the block before, both compressed ahead
// at once by different workers. The table is the merging thread's until the
// last block is taken.
TEST(CompressPipeline, RedoesABlockWhoseCopyComesFromTheBlockBefore) {
  const std::vector<Bytes> blocks = {concat({bytes_of("xAAB"), test_support::random_sample(40, 3)}),
                                     bytes_of("AAABcdefghxAABQrstu"), test_support::text_sample(9000, 4)};
  Table sequential;
  std::vector<Outcome> want;
  for (const Bytes& block : blocks) {
    want.push_back(one_call(block, sequential));
    sequential = want.back().table;
  }
  Table carried;
  CompressPipeline pipeline(carried.entries, 3, 0, Merging::on_a_thread);
  for (const Bytes& block : blocks) {
    const std::span<uint8_t> room = pipeline.input();
    std::copy(block.begin(), block.end(), room.begin());
    pipeline.submit(static_cast<unsigned>(block.size()));
  }
  for (size_t k = 0; k < blocks.size(); ++k) {
    SCOPED_TRACE(k);
    const CompressedBlock got = pipeline.take();
    EXPECT_EQ(got.result, want[k].result);
    EXPECT_EQ(Bytes(got.bytes.begin(), got.bytes.end()), want[k].bytes);
  }
  EXPECT_EQ(carried.entries, want.back().table.entries);
  EXPECT_EQ(pipeline.counts().redone, 1u);
  EXPECT_EQ(pipeline.counts().kept, 2u);
}

// Blocks the merging thread merged ahead and that are then dropped leave
// nothing in the table: after discard() it stands after the last block
// taken, and the blocks that follow on the same pipeline are rdc_compress's
// with that table.
TEST(CompressPipeline, DiscardUndoesTheBlocksMergedAheadAndGoesOnExactly) {
  std::vector<Bytes> blocks;
  for (uint32_t k = 0; k < 12; ++k) {
    blocks.push_back(k % 2 == 0 ? test_support::text_sample(kBlockSize, k) : testing::mixed(kBlockSize, k));
  }
  for (const unsigned taken_before : {0u, 1u, 3u}) {
    SCOPED_TRACE(taken_before);
    Table sequential = one_call(test_support::text_sample(5000, 99), Table{}).table;  // with positions
    Table carried = sequential;
    CompressPipeline pipeline(carried.entries, 3, 0, Merging::on_a_thread);
    const auto submit = [&](const Bytes& block) {
      const std::span<uint8_t> room = pipeline.input();
      ASSERT_FALSE(room.empty());
      std::copy(block.begin(), block.end(), room.begin());
      pipeline.submit(static_cast<unsigned>(block.size()));
    };
    const auto take_exact = [&](const Bytes& block) {
      const Outcome want = one_call(block, sequential);
      sequential = want.table;
      const CompressedBlock got = pipeline.take();
      EXPECT_EQ(got.result, want.result);
      EXPECT_EQ(Bytes(got.bytes.begin(), got.bytes.end()), want.bytes);
    };
    for (size_t k = 0; k < 8; ++k) submit(blocks[k]);
    for (size_t k = 0; k < taken_before; ++k) take_exact(blocks[k]);
    // With this many blocks waiting, the merger goes on by itself.
    for (int wait = 0; wait < 20000 && pipeline.merged_ahead() == 0; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GT(pipeline.merged_ahead(), 0u);
    pipeline.discard();
    EXPECT_EQ(pipeline.in_flight(), 0u);
    EXPECT_EQ(carried.entries, sequential.entries);
    for (size_t k = 8; k < blocks.size(); ++k) submit(blocks[k]);
    for (size_t k = 8; k < blocks.size(); ++k) take_exact(blocks[k]);
    EXPECT_EQ(carried.entries, sequential.entries);
  }
}

TEST(CompressPipeline, HoldsNoMoreBlocksThanItHasRoomFor) {
  Table table;
  CompressPipeline pipeline(table.entries, 2, 0);
  unsigned submitted = 0;
  for (std::span<uint8_t> room = pipeline.input(); !room.empty(); room = pipeline.input()) {
    ASSERT_EQ(room.size(), kBlockSize);
    std::fill(room.begin(), room.end(), static_cast<uint8_t>(submitted));
    pipeline.submit(kBlockSize);
    ++submitted;
  }
  EXPECT_GE(submitted, 2u);
  EXPECT_EQ(pipeline.in_flight(), submitted);
  for (unsigned k = 0; k < submitted; ++k) {
    const CompressedBlock got = pipeline.take();
    ASSERT_EQ(got.result, 14);  // four long runs of the block's byte
    EXPECT_EQ(got.bytes[4], static_cast<uint8_t>(k));
    if (k == 0) {
      EXPECT_FALSE(pipeline.input().empty());  // the first taken frees a slot
    }
  }
  EXPECT_EQ(pipeline.in_flight(), 0u);
}

// The threads of this process, as the kernel lists them.
size_t threads_now() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// A pipeline costs what its file needs: its slots are allocated as blocks
// first need them (one more than the blocks at most: the room asked for
// before the source says it has ended; with no worker, two at most). Sized to the file, it starts no
// thread; made for eight workers, it starts them one at a time as blocks
// queue up, so a file of three blocks takes at most one (and, compressing,
// the merging thread).
TEST(CompressPipeline, ASmallFileTakesOnlyTheSlotsAndWorkersItsBlocksNeed) {
  for (const bool sized : {true, false}) {
    for (const size_t size : {size_t{100}, size_t{kBlockSize}, size_t{3 * kBlockSize - 5}}) {
      SCOPED_TRACE(std::to_string(size) + (sized ? ", sized to the file" : ", eight workers"));
      reset_hash_table();
      const size_t before = threads_now();
      const unsigned workers = sized ? workers_for(size) : 8;
      CompressPipeline compressing(hash_tbl, workers);
      ExpandPipeline expanding(workers);
      const Bytes plain = test_support::text_sample(size, 4);
      MemorySource source(plain);
      MemorySink container;
      ASSERT_EQ(compress_container(source, container, compressing), ContainerResult::ok);
      MemorySource back(container.bytes());
      MemorySink expanded;
      ASSERT_EQ(expand_container(back, expanded, expanding), ContainerResult::ok);
      EXPECT_EQ(expanded.bytes(), plain);
      const auto blocks = static_cast<unsigned>((size + kBlockSize - 1) / kBlockSize);
      EXPECT_GE(compressing.slots_used(), 1u);
      EXPECT_LE(compressing.slots_used(), blocks + 1);
      EXPECT_GE(expanding.slots_used(), 1u);
      EXPECT_LE(expanding.slots_used(), blocks + 1);
      EXPECT_LE(threads_now(), before + (sized ? 0 : 3));
    }
  }
}

// Merging by CPUs takes a merging thread only where the process has a CPU
// for it beside the workers and a road's other threads: from six CPUs on,
// and only where the workers leave two of them.
TEST(CompressPipeline, MergesOnAThreadOnlyWithACpuToSpareForIt) {
  const struct {
    unsigned cpus;
    unsigned workers;
    bool merging_thread;
  } machines[] = {
      {1, 1, false}, {2, 1, false}, {kMergingFromCpus - 1, 1, false}, {kMergingFromCpus, 1, true}, {7, 5, true},
      {7, 6, false}, {64, 8, true}};
  const Bytes block = test_support::text_sample(kBlockSize, 7);
  for (const auto& machine : machines) {
    SCOPED_TRACE(std::to_string(machine.cpus) + " CPUs, " + std::to_string(machine.workers) + " workers");
    const test_support::CpuCount set(machine.cpus);
    Table table;
    plat::Crew crew;
    {
      // Fewer blocks than wake a second worker: one worker starts.
      CompressPipeline pipeline(table.entries, machine.workers, 0, Merging::by_cpus, nullptr, &crew);
      for (int k = 0; k < 3; ++k) {
        const std::span<uint8_t> room = pipeline.input();
        ASSERT_FALSE(room.empty());
        std::copy(block.begin(), block.end(), room.begin());
        pipeline.submit(kBlockSize);
      }
      while (pipeline.in_flight() != 0) (void)pipeline.take();
    }
    // The worker, and the merging thread where there is one.
    EXPECT_EQ(crew.tasks_started(), machine.merging_thread ? 2u : 1u);
  }
}

// A stream's codec takes as many workers as CPUs, at most 8, and none with
// one CPU; a road two fewer from five CPUs on, leaving them to its own
// threads; a file gets one per kBlocksPerWorker of its blocks, up to the
// road's; its read-back check a third of the CPUs, at least 2, at most the
// road's workers.
TEST(CompressPipeline, WorkersAreSizedToTheCpusAndTheFilesBlocks) {
  const struct {
    unsigned cpus;
    unsigned stream;
    unsigned most;
    unsigned check;
  } machines[] = {{1, 0, 0, 0}, {2, 2, 2, 2}, {3, 3, 3, 2}, {4, 4, 4, 2},  {5, 5, 3, 2},
                  {7, 7, 5, 2}, {8, 8, 6, 2}, {9, 8, 7, 3}, {15, 8, 8, 5}, {64, 8, 8, 8}};
  for (const auto& machine : machines) {
    SCOPED_TRACE(std::to_string(machine.cpus) + " CPUs");
    const test_support::CpuCount set(machine.cpus);
    EXPECT_EQ(default_workers(), machine.stream);
    const unsigned most = road_workers();
    EXPECT_EQ(most, machine.most);
    EXPECT_EQ(check_workers(most), machine.check);
    const uint64_t block = kBlockSize;
    struct Case {
      uint64_t bytes;
      unsigned workers;
    };
    const Case cases[] = {
        {0, 0},
        {1, 0},
        {block * (kBlocksPerWorker - 1), 0},  // a few blocks: none
        {block * (kBlocksPerWorker - 1) + 1, std::min(most, 1u)},
        {block * kBlocksPerWorker, std::min(most, 1u)},
        {block * kBlocksPerWorker * 3, std::min(most, 3u)},
        {uint64_t{1} << 40, most},
    };
    for (const Case& c : cases) EXPECT_EQ(workers_for(c.bytes), c.workers) << c.bytes;
    EXPECT_LE(most, 8u);
    EXPECT_EQ(most == 0, usable_cpus() <= 1);
  }
}

// The ways a container is written and read: sequentially, or over pipelines
// with some workers (0 adaptive limit: every block goes to the workers),
// merged on a thread or in the caller.
struct Way {
  const char* name;
  unsigned workers;
  unsigned inline_below_ns;
  Merging merging;
};

std::ostream& operator<<(std::ostream& out, const Way& way) { return out << way.name; }

class Container : public ::testing::TestWithParam<Way> {
 protected:
  void SetUp() override { reset_hash_table(); }

  // compress_container's result and bytes, with `table` carried.
  ContainerResult compress_piped(ByteSource& source, ByteSink& sink, Table& table) {
    CompressPipeline pipeline(table.entries, GetParam().workers, GetParam().inline_below_ns, GetParam().merging);
    return compress_container(source, sink, pipeline);
  }
  ContainerResult expand_piped(ByteSource& source, ByteSink& sink) {
    ExpandPipeline pipeline(GetParam().workers, GetParam().inline_below_ns);
    return expand_container(source, sink, pipeline);
  }
  // Whether the pipeline's table equals the container's own after do_compress.
  static bool same_as_global(const Table& table) {
    return std::equal(table.entries.begin(), table.entries.end(), std::begin(hash_tbl));
  }
};

Bytes sample(size_t size, uint32_t seed) {
  switch (seed % 4) {
    case 0: return test_support::text_sample(size, seed);
    case 1: return testing::mixed(size, seed);
    case 2: return test_support::random_sample(size, seed);
    default: return concat({Bytes(size / 2, 0), test_support::text_sample(size - size / 2, seed)});
  }
}

TEST_P(Container, WritesAndReadsTheSameBytesAsTheSequentialContainer) {
  Table table;  // carried across the files, like hash_tbl
  const size_t sizes[] = {0, 1, 18, 19, 16384, 16385, 5 * 16384, 200000, 1 << 20};
  uint32_t seed = 0;
  for (const size_t size : sizes) {
    for (int kind = 0; kind < 4; ++kind, ++seed) {
      SCOPED_TRACE(::testing::Message() << "size " << size << " seed " << seed);
      const Bytes source = sample(size, seed);
      MemorySource in(source);
      MemorySink want;
      ASSERT_EQ(do_compress(in, want), ContainerResult::ok);
      MemorySource piped_in(source);
      MemorySink got;
      ASSERT_EQ(compress_piped(piped_in, got, table), ContainerResult::ok);
      ASSERT_EQ(got.bytes(), want.bytes());
      ASSERT_TRUE(same_as_global(table));
      MemorySource container(got.bytes());
      MemorySink expanded;
      ASSERT_EQ(expand_piped(container, expanded), ContainerResult::ok);
      ASSERT_EQ(expanded.bytes(), source);
      EXPECT_EQ(container.consumed(), got.bytes().size());
    }
  }
}

TEST_P(Container, ReportsEveryCutAndDamageAsTheSequentialReaderDoes) {
  const Bytes source = concat({test_support::text_sample(3 * 16384, 4), test_support::random_sample(300, 4)});
  MemorySource in(source);
  MemorySink whole;
  ASSERT_EQ(do_compress(in, whole), ContainerResult::ok);
  std::vector<Bytes> containers;
  for (size_t cut = 0; cut < whole.bytes().size(); cut += 97) {
    containers.emplace_back(whole.bytes().begin(), whole.bytes().begin() + static_cast<std::ptrdiff_t>(cut));
  }
  test_support::Random gen(5);
  for (int k = 0; k < 200; ++k) {  // a byte changed anywhere
    Bytes damaged = whole.bytes();
    damaged[gen() % damaged.size()] ^= static_cast<uint8_t>(1 + gen() % 255);
    containers.push_back(damaged);
  }
  for (size_t k = 0; k < containers.size(); ++k) {
    SCOPED_TRACE(k);
    MemorySource want_in(containers[k]);
    MemorySink want;
    const ContainerResult want_result = do_decompress(want_in, want);
    MemorySource got_in(containers[k]);
    MemorySink got;
    ASSERT_EQ(expand_piped(got_in, got), want_result);
    ASSERT_EQ(got.bytes(), want.bytes());
  }
}

TEST_P(Container, FailsAtTheSameReadOrWriteAsTheSequentialContainer) {
  const Bytes source = sample(6 * 16384 + 77, 8);
  for (int nth = 1; nth <= 9; ++nth) {
    SCOPED_TRACE(nth);
    for (const bool reading : {true, false}) {
      reset_hash_table();
      testing::FailingSource want_in(source, reading ? nth : 0);
      testing::FailingSink want(reading ? 0 : nth);
      const ContainerResult want_result = do_compress(want_in, want);
      Table table;
      testing::FailingSource got_in(source, reading ? nth : 0);
      testing::FailingSink got(reading ? 0 : nth);
      ASSERT_EQ(compress_piped(got_in, got, table), want_result);
      ASSERT_EQ(got.bytes(), want.bytes());
      ASSERT_TRUE(same_as_global(table));
    }
  }
  reset_hash_table();
  MemorySource in(source);
  MemorySink container;
  ASSERT_EQ(do_compress(in, container), ContainerResult::ok);
  for (int nth = 1; nth <= 16; ++nth) {
    SCOPED_TRACE(nth);
    for (const bool reading : {true, false}) {
      testing::FailingSource want_in(container.bytes(), reading ? nth : 0);
      testing::FailingSink want(reading ? 0 : nth);
      const ContainerResult want_result = do_decompress(want_in, want);
      testing::FailingSource got_in(container.bytes(), reading ? nth : 0);
      testing::FailingSink got(reading ? 0 : nth);
      ASSERT_EQ(expand_piped(got_in, got), want_result);
      ASSERT_EQ(got.bytes(), want.bytes());
    }
  }
}

// Pipelines one after another on one store of slots and one crew, each with
// its own number of workers (every block to the workers): a slot left by a
// pipeline before, with its old table and reads, gives the same bytes and
// table as the sequential container; each pipeline clears the slots it
// filled; the crew's threads serve them all, with merging threads or none.
TEST(LentPipelines, GiveTheBytesOfTheSequentialContainerAndLeaveTheirSlotsClear) {
  // Merging by CPUs: on a merging thread for every pipeline, and for none.
  for (const unsigned cpus : {64u, 1u}) {
    SCOPED_TRACE(std::to_string(cpus) + " CPUs");
    const test_support::CpuCount set(cpus);
    reset_hash_table();
    Table table;
    CompressPipeline::Slots compress_slots;
    ExpandPipeline::Slots expand_slots;
    plat::Crew crew;
    auto all_clear = [](const std::vector<std::span<const uint8_t>>& held) {
      return std::all_of(held.begin(), held.end(), [](std::span<const uint8_t> bytes) {
        return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
      });
    };
    const unsigned workers[] = {4, 0, 8, 1, 2, 8};
    uint32_t seed = 40;
    for (const unsigned w : workers) {
      for (const size_t size : {size_t{200000}, size_t{16385}, size_t{1} << 20}) {
        SCOPED_TRACE(::testing::Message() << w << " workers, size " << size << " seed " << seed);
        const Bytes source = sample(size, seed++);
        MemorySource in(source);
        MemorySink want;
        ASSERT_EQ(do_compress(in, want), ContainerResult::ok);
        MemorySink got;
        {
          MemorySource piped_in(source);
          CompressPipeline pipeline(table.entries, w, 0, Merging::by_cpus, &compress_slots, &crew);
          ASSERT_EQ(compress_container(piped_in, got, pipeline), ContainerResult::ok);
        }
        ASSERT_EQ(got.bytes(), want.bytes());
        ASSERT_TRUE(std::equal(table.entries.begin(), table.entries.end(), std::begin(hash_tbl)));
        EXPECT_TRUE(all_clear(compress_slots.bytes_held()));
        MemorySink expanded;
        {
          MemorySource container(got.bytes());
          ExpandPipeline pipeline(w, 0, &expand_slots, &crew);
          ASSERT_EQ(expand_container(container, expanded, pipeline), ContainerResult::ok);
        }
        ASSERT_EQ(expanded.bytes(), source);
        EXPECT_TRUE(all_clear(expand_slots.bytes_held()));
      }
    }
    EXPECT_FALSE(compress_slots.bytes_held().empty());
    EXPECT_FALSE(expand_slots.bytes_held().empty());
    EXPECT_LE(crew.threads_started(), 9u);  // the most workers of one pipeline, and its merging thread
    EXPECT_GT(crew.tasks_started(), crew.threads_started());
  }
}

// One pipeline for many short streams in a row, as a batch of files uses
// it, every third cut short by a failed write while later blocks are in
// flight: each stream's bytes and result, and the table after it, are the
// sequential container's.
TEST_P(Container, CarriesOnePipelineAcrossManyStreamsAndFailedWrites) {
  Table table;
  CompressPipeline pipeline(table.entries, GetParam().workers, GetParam().inline_below_ns, GetParam().merging);
  for (uint32_t k = 0; k < 60; ++k) {
    const size_t size = (size_t{k} * 104729) % (24 * kBlockSize);
    SCOPED_TRACE(::testing::Message() << "stream " << k << " size " << size);
    const Bytes source = sample(size, k);
    const int fail_on = k % 3 == 2 ? 2 + static_cast<int>(k % 7) : 0;
    testing::FailingSource want_in(source, 0);
    testing::FailingSink want(fail_on);
    const ContainerResult want_result = do_compress(want_in, want);
    testing::FailingSource got_in(source, 0);
    testing::FailingSink got(fail_on);
    ASSERT_EQ(compress_container(got_in, got, pipeline), want_result);
    ASSERT_EQ(got.bytes(), want.bytes());
    ASSERT_TRUE(same_as_global(table));
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, Container,
                         ::testing::Values(Way{"no_workers", 0, 0, Merging::on_a_thread},
                                           Way{"one_worker", 1, 0, Merging::on_a_thread},
                                           Way{"four_workers", 4, 0, Merging::on_a_thread},
                                           Way{"four_workers_merged_in_caller", 4, 0, Merging::in_caller},
                                           Way{"adaptive", 4, kInlineBelowNs, Merging::on_a_thread}),
                         [](const ::testing::TestParamInfo<Way>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace compress

// Tests of the block codec: exact output of rdc_compress, its agreement (and
// that of the block pipeline) with the step-by-step oracle, round trips, and
// rdc_decompress on damaged blocks.
#include "compress/rdc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <numeric>

#include "compress/pipeline.h"
#include "tests/compress/support/codec_support.h"
#include "tests/support/samples.h"

namespace compress {
namespace {

using testing::Bytes;
using testing::bytes_of;
using testing::concat;
using testing::Item;
using testing::parse_items;
using testing::repeated;
using ::testing::ElementsAreArray;

constexpr unsigned kTableLen = 4096;

// A hash table that holds no positions.
struct Table {
  HashEntry entries[kTableLen];
  Table() { std::fill(std::begin(entries), std::end(entries), kNoPosition); }
};

// The result of compressing one block, with the output cut to its length.
struct Compressed {
  int result;
  Bytes bytes;
};

Compressed compress_with(const Bytes& input, Table& table) {
  Bytes out(input.size());
  const int r = rdc_compress(input.data(), static_cast<unsigned>(input.size()), out.data(),
                             table.entries, kTableLen);
  out.resize(static_cast<size_t>(std::abs(r)));
  return {r, out};
}

Compressed compress_fresh(const Bytes& input) {
  Table table;
  return compress_with(input, table);
}

Bytes expand(const Bytes& block, unsigned cap = 16384) {
  Bytes out(cap);
  const int r = rdc_decompress(block.data(), static_cast<unsigned>(block.size()), out.data(), cap);
  if (r < 0) return {0xDE, 0xAD};  // never a valid expansion in these tests
  out.resize(static_cast<size_t>(r));
  return out;
}

// Input bytes that never form a run nor repeat a three-byte sequence.
Bytes distinct(size_t count, uint8_t first = 0x80) {
  Bytes out(count);
  std::iota(out.begin(), out.end(), first);
  return out;
}

struct ExactCase {
  const char* name;
  Bytes input;
  int result;
  Bytes output;
};

TEST(RdcCompress, ProducesTheDefinedBytes) {
  const Bytes abc7 = bytes_of("abcabcabcabcabcabcabc");
  const ExactCase cases[] = {
      {"19 equal bytes: one long run", repeated(0x41, 19), 5, {0x00, 0x80, 0x10, 0x00, 0x41}},
      {"16384 zeros: four long runs", repeated(0, 16384), 14,
       {0x00, 0xF0, 0x1F, 0xFF, 0x00, 0x1F, 0xFF, 0x00, 0x1F, 0xFF, 0x00, 0x17, 0xFB, 0x00}},
      {"abc seven times: copies never reach into their own output", abc7, 17,
       {0x80, 0x1F, 0x61, 0x62, 0x63, 0x30, 0x00, 0x30, 0x00, 0x30, 0x00, 0x30, 0x00, 0x30, 0x00,
        0x30, 0x00}},
      {"run of 3 (L=0) and of 16", concat({repeated('A', 3), repeated('B', 16)}), 6,
       {0x00, 0xC0, 0x00, 0x41, 0x0D, 0x42}},
      {"run of 18 (L=15), then a literal", concat({repeated('A', 18), bytes_of("B")}), 5,
       {0x00, 0x80, 0x0F, 0x41, 0x42}},
      {"4115 equal bytes: a run of 4114 and a literal", repeated('A', 4115), 6,
       {0x00, 0x80, 0x1F, 0xFF, 0x41, 0x41}},
      {"a pair is no run: literal, then a run of the rest",
       concat({bytes_of("xAAB"), repeated('C', 15)}), 8,
       {0x00, 0x08, 'x', 'A', 'A', 'B', 0x0C, 'C'}},
      {"group ends exactly after 16 items: no shift, no further slot",
       concat({distinct(15), repeated('A', 4)}), 19,
       concat({{0x01, 0x00}, distinct(15), {0x01, 0x41}})},
      {"68 bytes whose first 16 items are literals pass the first group test",
       concat({distinct(16), repeated(0, 52)}), 23,
       concat({{0x00, 0x00}, distinct(16), {0x00, 0x80, 0x11, 0x02, 0x00}})},
  };
  for (const ExactCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Compressed got = compress_fresh(c.input);
    EXPECT_EQ(got.result, c.result);
    EXPECT_THAT(got.bytes, ElementsAreArray(c.output));
    EXPECT_EQ(expand(got.bytes), c.input);
  }
}

TEST(RdcHash, MatchesTheWorkedValues) {
  EXPECT_EQ(rdc_hash(0x61, 0x62, 0x63), 0x754u);
  EXPECT_EQ(rdc_hash(0xFF, 0xFF, 0xFF) & 0xFFF, 0u);
}

TEST(RdcCompress, EmptyBlockReturnsZero) {
  Table table;
  uint8_t out[1] = {0x5A};
  EXPECT_EQ(rdc_compress(out, 0, out, table.entries, kTableLen), 0);
  EXPECT_EQ(out[0], 0x5A);
}

TEST(RdcCompress, BlocksOfUpTo18BytesAreStoredEvenWhenCompressible) {
  for (unsigned len = 1; len <= 18; ++len) {
    SCOPED_TRACE(len);
    const Compressed got = compress_fresh(repeated(7, len));
    EXPECT_EQ(got.result, -static_cast<int>(len));
    EXPECT_EQ(got.bytes, repeated(7, len));
  }
}

TEST(RdcCompress, ShortBlocksNeedingASecondGroupAreStored) {
  // 16 literals and then a compressible tail: the second group starts at 20
  // output bytes, more than the give-up limit below 68 bytes.
  for (unsigned len = 19; len <= 67; ++len) {
    SCOPED_TRACE(len);
    const Bytes input = concat({distinct(16), repeated(0, len - 16)});
    const Compressed got = compress_fresh(input);
    EXPECT_EQ(got.result, -static_cast<int>(len));
    EXPECT_EQ(got.bytes, input);
  }
}

TEST(RdcCompress, RandomBytesAreStoredVerbatim) {
  const Bytes input = test_support::random_sample(16384, 1);
  const Compressed got = compress_fresh(input);
  EXPECT_EQ(got.result, -16384);
  EXPECT_EQ(got.bytes, input);
}

TEST(RdcCompress, ThirtyTwoItemsFillTwoGroupsExactly) {
  Bytes input;
  for (int i = 0; i < 16; ++i) input = concat({input, repeated('A', 3), repeated('B', 3)});
  Bytes group = {0xFF, 0xFF};
  for (int i = 0; i < 8; ++i) group = concat({group, {0x00, 'A', 0x00, 'B'}});
  const Compressed got = compress_fresh(input);
  EXPECT_EQ(got.result, 68);
  EXPECT_EQ(got.bytes, concat({group, group}));
}

TEST(RdcCompress, CandidateIsUsedUpTo4098BytesBack) {
  const Bytes tail = bytes_of("xyzw");
  const Compressed near = compress_fresh(concat({bytes_of("xyz"), repeated(0, 4095), tail}));
  EXPECT_THAT(near.bytes, ElementsAreArray<uint8_t>({0x00, 0x18, 'x', 'y', 'z', 0x1C, 0xFE, 0x00,
                                                      0x3F, 0xFF, 'w'}));
  const Compressed far = compress_fresh(concat({bytes_of("xyz"), repeated(0, 4096), tail}));
  EXPECT_THAT(far.bytes, ElementsAreArray<uint8_t>({0x00, 0x10, 'x', 'y', 'z', 0x1D, 0xFE, 0x00,
                                                     'x', 'y', 'z', 'w'}));
}

TEST(RdcCompress, MatchesAreCutAt271AndContinue) {
  // 300 bytes without runs or repeated triples (for this seed), then the
  // same 300 again.
  const Bytes stretch = test_support::random_sample(300, 11);
  const Bytes input = concat({stretch, stretch});
  const Compressed got = compress_fresh(input);
  const std::vector<Item> items = parse_items(got.bytes);
  ASSERT_EQ(items.size(), 302u);
  EXPECT_EQ(items[300], (Item{'C', 271, 300, 0}));
  EXPECT_EQ(items[301], (Item{'C', 29, 300, 0}));
  EXPECT_EQ(expand(got.bytes), input);
}

TEST(RdcCompress, KeepsTableEntriesFromEarlierBlocks) {
  // The first block leaves position 1 in the bucket of "AAB"; in the second
  // block position 1 lies inside a run, so the entry survives and gives a
  // copy from 10 bytes back that a fresh table would not find.
  const Bytes first = concat({bytes_of("xAAB"), distinct(20)});
  const Bytes second = bytes_of("AAABcdefghxAABQrstu");
  Table table;
  (void)compress_with(first, table);
  EXPECT_EQ(table.entries[rdc_hash('A', 'A', 'B') & 0xFFF], 1);
  const Compressed reused = compress_with(second, table);
  EXPECT_EQ(reused.result, 19);
  EXPECT_THAT(parse_items(reused.bytes), ::testing::Contains(Item{'C', 3, 10, 0}));
  EXPECT_EQ(expand(reused.bytes), second);
  EXPECT_EQ(compress_fresh(second).result, -19);
}

TEST(RdcCompress, NeverUsesCandidatesAtOrAfterThePosition) {
  // Buckets that point at or beyond each position that reads them act as
  // empty ones: the output is that of a fresh table.
  const Bytes input = test_support::text_sample(2000, 3);
  const Compressed fresh = compress_fresh(input);
  ASSERT_GT(fresh.result, 0);
  for (const HashEntry fill : {HashEntry{1997}, HashEntry{2000}, HashEntry{40000}}) {
    SCOPED_TRACE(fill);
    Table ahead;
    std::fill(std::begin(ahead.entries), std::end(ahead.entries), fill);
    EXPECT_EQ(compress_with(input, ahead).bytes, fresh.bytes);
  }
}

// One way of compressing blocks in order with a carried table: a call of
// rdc_compress per block, or a pipeline with some workers (0 adaptive limit:
// every block goes to the workers).
struct Way {
  const char* name;
  bool pipeline;
  unsigned workers;
  unsigned inline_below_ns;
};

std::ostream& operator<<(std::ostream& out, const Way& way) { return out << way.name; }

// Compresses `blocks` in order through `table` the given way; calls
// check(k, block, settled) after block k, where `settled` says that the
// table stands after it (a pipeline's merging thread owns the table while
// blocks are in flight).
void compress_in_order(const Way& way, const std::vector<Bytes>& blocks, Table& table,
                       const std::function<void(size_t, const Compressed&, bool)>& check) {
  if (!way.pipeline) {
    for (size_t k = 0; k < blocks.size(); ++k) check(k, compress_with(blocks[k], table), true);
    return;
  }
  CompressPipeline pipeline(table.entries, way.workers, way.inline_below_ns);
  size_t taken = 0;
  const auto take_one = [&] {
    const CompressedBlock got = pipeline.take();
    check(taken++, {got.result, Bytes(got.bytes.begin(), got.bytes.end())}, pipeline.in_flight() == 0);
  };
  for (const Bytes& block : blocks) {
    if (block.empty()) {  // no container record is empty; rdc_compress gives 0 for it
      while (pipeline.in_flight() != 0) take_one();
      check(taken++, compress_with(block, table), true);
      continue;
    }
    while (pipeline.input().empty()) take_one();
    const std::span<uint8_t> room = pipeline.input();
    std::copy(block.begin(), block.end(), room.begin());
    pipeline.submit(static_cast<unsigned>(block.size()));
  }
  while (pipeline.in_flight() != 0) take_one();
}

class CompressedInOrder : public ::testing::TestWithParam<Way> {};

// Checks block k against the step-by-step oracle run on its own table, and
// the tables when `settled`.
void expect_oracle(const Bytes& input, Table& oracle, const Table& table, const Compressed& got,
                   bool settled) {
  Bytes want(input.size() + 1);
  const int want_r = testing::reference_compress(input.data(), static_cast<unsigned>(input.size()),
                                                 want.data(), oracle.entries, kTableLen);
  ASSERT_EQ(got.result, want_r);
  want.resize(got.bytes.size());
  ASSERT_EQ(got.bytes, want);
  if (settled) {
    ASSERT_TRUE(std::equal(std::begin(table.entries), std::end(table.entries), std::begin(oracle.entries)));
  }
  if (got.result > 0) {
    ASSERT_EQ(expand(got.bytes), input);
  }
}

// The encoder against the step-by-step oracle, over many blocks and "files"
// with the tables carried along, including tables full of garbage.
TEST_P(CompressedInOrder, AgreesWithTheOracleWithTablesReusedAcrossBlocks) {
  Table fast;
  Table oracle;
  test_support::Random gen(7);
  for (int file = 0; file < 6; ++file) {
    if (file % 2 == 1) {  // a table left in any state
      for (unsigned i = 0; i < kTableLen; ++i)
        fast.entries[i] = oracle.entries[i] = static_cast<HashEntry>(gen());
    }
    std::vector<Bytes> blocks;
    for (int round = file * 50; round < file * 50 + 50; ++round) {
      const size_t len = gen() % 3 == 0 ? 16384 : gen() % 16385;
      const uint32_t seed = static_cast<uint32_t>(round);
      blocks.push_back(round % 3 == 0   ? test_support::text_sample(len, seed)
                       : round % 3 == 1 ? testing::mixed(len, seed)
                                        : test_support::random_sample(len, seed));
    }
    compress_in_order(GetParam(), blocks, fast, [&](size_t k, const Compressed& got, bool settled) {
      SCOPED_TRACE(::testing::Message() << "file " << file << " block " << k << " len " << blocks[k].size());
      expect_oracle(blocks[k], oracle, fast, got, settled);
    });
  }
}

// Short blocks, where the fast encoder hands over to the careful one at
// different points (or never starts), agree with the oracle at every length.
TEST_P(CompressedInOrder, AgreesWithTheOracleOnEveryShortLength) {
  Table fast;
  Table oracle;
  std::vector<Bytes> blocks;
  for (unsigned len = 0; len <= 300; ++len) {
    for (uint32_t kind = 0; kind < 3; ++kind) {
      const uint32_t seed = len * 3 + kind;
      blocks.push_back(kind == 0   ? test_support::text_sample(len, seed)
                       : kind == 1 ? testing::mixed(len, seed)
                                   : concat({test_support::text_sample(len / 2, seed), repeated('x', len - len / 2)}));
    }
  }
  compress_in_order(GetParam(), blocks, fast, [&](size_t k, const Compressed& got, bool settled) {
    SCOPED_TRACE(::testing::Message() << "len " << k / 3 << " kind " << k % 3);
    expect_oracle(blocks[k], oracle, fast, got, settled);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Ways, CompressedInOrder,
    ::testing::Values(Way{"one_call_per_block", false, 0, 0}, Way{"pipeline_no_workers", true, 0, 0},
                      Way{"pipeline_one_worker", true, 1, 0}, Way{"pipeline_three_workers", true, 3, 0},
                      Way{"pipeline_adaptive", true, 3, kInlineBelowNs}),
    [](const ::testing::TestParamInfo<Way>& param) { return std::string(param.param.name); });

TEST(RdcCompress, OutputNeverExceedsTheInputLength) {
  // outbuff is exactly inbuff_len bytes, guarded on both sides.
  Table table;
  for (uint32_t seed = 0; seed < 200; ++seed) {
    const size_t len = 19 + seed * 37 % 400;
    const Bytes input = seed % 2 ? testing::mixed(len, seed) : test_support::random_sample(len, seed);
    Bytes guarded(len + 32, 0xA5);
    const int r = rdc_compress(input.data(), static_cast<unsigned>(len), guarded.data() + 16,
                               table.entries, kTableLen);
    EXPECT_LE(std::abs(r), static_cast<int>(len));
    EXPECT_TRUE(std::all_of(guarded.begin(), guarded.begin() + 16, [](uint8_t b) { return b == 0xA5; }));
    EXPECT_TRUE(std::all_of(guarded.end() - 16, guarded.end(), [](uint8_t b) { return b == 0xA5; }));
  }
}

struct DamageCase {
  const char* name;
  Bytes block;
  unsigned cap;
};

TEST(RdcDecompress, ReportsDamagedBlocks) {
  const DamageCase cases[] = {
      {"copy from before the output's start", {0x00, 0x80, 0x30, 0x00}, 100},
      {"copy distance one beyond the output", {0x00, 0x10, 'a', 'b', 'c', 0x31, 0x00}, 100},
      {"count larger than the distance", {0x00, 0x10, 'a', 'b', 'c', 0x40, 0x00}, 100},
      {"long copy overlapping its output", {0x00, 0xC0, 0x10, 0x00, 0x41, 0x2C, 0x00, 0x00}, 100},
      {"run beyond the buffer", {0x00, 0x80, 0x10, 0x00, 0x41}, 18},
      {"literals beyond the buffer", {0x00, 0x00, 1, 2, 3, 4}, 3},
      {"copy beyond the buffer", {0x00, 0x10, 'a', 'b', 'c', 0x30, 0x00}, 5},
      {"short run cut off", {0x00, 0x80, 0x00}, 100},
      {"long run cut off after h", {0x00, 0x80, 0x10, 0x00}, 100},
      {"long copy cut off after h", {0x00, 0x10, 'a', 'b', 'c', 0x20, 0x00}, 100},
      {"short copy cut off", {0x00, 0x10, 'a', 'b', 'c', 0x30}, 100},
      {"control word cut off", {0x00}, 100},
      {"control word cut off after a full group", concat({{0x00, 0x00}, distinct(16), {0x00}}), 100},
      {"control word with no item after it", concat({{0x00, 0x00}, distinct(16), {0x00, 0x00}}), 100},
      {"lone control word", {0x00, 0x80}, 100},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out(c.cap);
    EXPECT_EQ(rdc_decompress(c.block.data(), static_cast<unsigned>(c.block.size()), out.data(), c.cap), -1);
  }
}

TEST(RdcDecompress, AcceptsBlocksRightAtTheirLimits) {
  // The neighbours of the damage cases that are still sound.
  EXPECT_EQ(expand({0x00, 0x10, 'a', 'b', 'c', 0x30, 0x00}, 6), bytes_of("abcabc"));
  EXPECT_EQ(expand({0x00, 0x80, 0x10, 0x00, 0x41}, 19), repeated(0x41, 19));
  EXPECT_EQ(expand({0x00, 0x00, 1, 2, 3}, 3), (Bytes{1, 2, 3}));
  EXPECT_EQ(expand({0x00, 0xC0, 0x10, 0x00, 0x41, 0x2D, 0x00, 0x00}, 35), repeated(0x41, 35));
  // Copies from the farthest distance and the longest count.
  const Bytes far = concat({bytes_of("xyz"), repeated(0, 4095), bytes_of("xyz")});
  EXPECT_EQ(expand({0x00, 0x18, 'x', 'y', 'z', 0x1C, 0xFE, 0x00, 0x3F, 0xFF}, 4101), far);
}

TEST(RdcDecompress, ExpandsEveryCompressedBlockIntoExactlyItsSize) {
  // Round trips with the output buffer exactly as large as the block, so
  // that any bulk copy past the end would be reported or caught.
  Table table;
  int compressed = 0;
  for (uint32_t seed = 0; seed < 120; ++seed) {
    const size_t len = 19 + (seed * 977) % 16366;
    const Bytes input = seed % 2 ? testing::mixed(len, seed) : test_support::text_sample(len, seed);
    const Compressed got = compress_with(input, table);
    if (got.result < 0) continue;
    ++compressed;
    Bytes out(len);
    ASSERT_EQ(rdc_decompress(got.bytes.data(), static_cast<unsigned>(got.bytes.size()), out.data(),
                             static_cast<unsigned>(len)),
              static_cast<int>(len));
    ASSERT_EQ(out, input);
    if (len > 19) {
      Bytes small(len - 1);
      EXPECT_EQ(rdc_decompress(got.bytes.data(), static_cast<unsigned>(got.bytes.size()), small.data(),
                               static_cast<unsigned>(len - 1)),
                -1);
    }
  }
  EXPECT_GT(compressed, 100);
}

}  // namespace
}  // namespace compress

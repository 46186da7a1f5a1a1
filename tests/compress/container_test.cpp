// Tests of the compressed file container: exact records, round trips with the
// shared table, damaged and cut-short containers, and stream failures.
#include "compress/container.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/memory_stream.h"
#include "tests/compress/support/codec_support.h"
#include "tests/support/samples.h"

namespace compress {
namespace {

using testing::Bytes;
using test_support::MemorySink;
using test_support::MemorySource;
using testing::concat;
using testing::repeated;
using ::testing::ElementsAreArray;

// Checks the container by compressing and expanding byte vectors in memory and comparing bytes,
// results and stream counts. The container is a series of records, each a signed 16-bit
// little-endian length and a block of that many bytes: positive for compressed, negative for
// stored, with zero as the end marker. A block stands for at most 16384 source bytes. The
// compressor's hash table outlives a call, so tests that need exact bytes reset it first, while
// the others accept whatever earlier tests left in it.
class Container : public ::testing::Test {
 protected:
  static Bytes compress_all(const Bytes& source) {
    MemorySource in(source);
    MemorySink out;
    EXPECT_EQ(do_compress(in, out), ContainerResult::ok);
    return out.bytes();
  }

  // Expands `container`; `consumed` receives how many bytes were read.
  static ContainerResult expand(const Bytes& container, Bytes& output, size_t* consumed = nullptr) {
    MemorySource in(container);
    MemorySink out;
    const ContainerResult result = do_decompress(in, out);
    // The output is copied whatever the result, so tests of damaged containers can check what was
    // written before the error.
    output = out.bytes();
    if (consumed != nullptr) *consumed = in.consumed();
    return result;
  }
};

struct ExampleCase {
  const char* name;
  Bytes source;
  Bytes container;
};

TEST_F(Container, WritesTheDefinedRecords) {
  // The first two bytes of a record give its kind and size: FB FF is -5, five stored bytes, while
  // 05 00 is a compressed block of five bytes that stands for 19.
  const ExampleCase cases[] = {
      {"empty file", {}, {0x00, 0x00}},
      {"five bytes: one stored block", {0x68, 0x65, 0x6C, 0x6C, 0x6F},
       {0xFB, 0xFF, 0x68, 0x65, 0x6C, 0x6C, 0x6F, 0x00, 0x00}},
      {"19 equal bytes: one compressed block", repeated(0x41, 19),
       {0x05, 0x00, 0x00, 0x80, 0x10, 0x00, 0x41, 0x00, 0x00}},
      {"16385 equal bytes: compressed block, stored byte, end", repeated(0x41, 16385),
       {0x0E, 0x00, 0x00, 0xF0, 0x1F, 0xFF, 0x41, 0x1F, 0xFF, 0x41, 0x1F, 0xFF, 0x41, 0x17, 0xFB,
        0x41, 0xFF, 0xFF, 0x41, 0x00, 0x00}},
      {"16384 equal bytes: one record and the end marker", repeated(0x41, 16384),
       {0x0E, 0x00, 0x00, 0xF0, 0x1F, 0xFF, 0x41, 0x1F, 0xFF, 0x41, 0x1F, 0xFF, 0x41, 0x17, 0xFB,
        0x41, 0x00, 0x00}},
  };
  for (const ExampleCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Matches found through entries of an earlier case could change the compressed bytes, and
    // these are compared exactly.
    reset_hash_table();
    EXPECT_THAT(compress_all(c.source), ElementsAreArray(c.container));
    Bytes expanded;
    EXPECT_EQ(expand(c.container, expanded), ContainerResult::ok);
    EXPECT_EQ(expanded, c.source);
  }
}

TEST_F(Container, StoresEveryShortLastBlock) {
  const Bytes zeros = repeated(0, 16384);
  for (unsigned tail = 1; tail <= 18; ++tail) {
    SCOPED_TRACE(tail);
    // The tail is zeros too, so it is stored for being short and not for being hard to compress:
    // 19 equal bytes do become a compressed block.
    const Bytes container = compress_all(concat({zeros, repeated(0, tail)}));
    // A length field and the 14 bytes that a block of 16384 equal bytes compresses to; the tail's
    // own length field starts at offset 16.
    const size_t record = 2 + 14;
    ASSERT_EQ(container.size(), record + 2 + tail + 2);
    // The cast to 16 bits brings the sign back: for a tail of 18 the bytes EE FF make 65518, which
    // becomes -18.
    const auto length = static_cast<int16_t>(container[record] | (container[record + 1] << 8));
    EXPECT_EQ(length, -static_cast<int>(tail));
  }
}

TEST_F(Container, WritesNoEmptyBlockForWholeBlocks) {
  const Bytes source = test_support::random_sample(2 * 16384, 5);
  const Bytes container = compress_all(source);
  // Random data does not shrink, so both blocks are stored: 2 * 16386 + 2 = 32774 bytes. A third,
  // empty record would have length zero and so read as the end marker.
  ASSERT_EQ(container.size(), 2 * (2 + 16384) + 2);
  EXPECT_THAT(Bytes(container.begin(), container.begin() + 2), ElementsAreArray<uint8_t>({0x00, 0xC0}));
  EXPECT_THAT(Bytes(container.end() - 2, container.end()), ElementsAreArray<uint8_t>({0x00, 0x00}));
}

TEST_F(Container, RoundTripsManyFilesWithTheTableKeptAcrossThem) {
  const size_t sizes[] = {0, 1, 18, 19, 100, 16383, 16384, 16385, 50000, 3 * 16384, 70001};
  for (uint32_t round = 0; round < 3; ++round) {
    for (const size_t size : sizes) {
      const uint32_t seed = round * 100 + static_cast<uint32_t>(size);
      const Bytes source = round == 0   ? test_support::text_sample(size, seed)
                           : round == 1 ? testing::mixed(size, seed)
                                        : test_support::random_sample(size, seed);
      SCOPED_TRACE(::testing::Message() << "round " << round << " size " << size);
      const Bytes container = compress_all(source);
      // No block may grow: the overhead is two bytes for each started block and two for the end
      // marker. For 16385 bytes that is 2 * (2 + 1) = 6, and for an empty file just 2.
      EXPECT_LE(container.size(), size + 2 * ((size + 16383) / 16384 + 1));
      Bytes expanded;
      ASSERT_EQ(expand(container, expanded), ContainerResult::ok);
      ASSERT_EQ(expanded, source);
    }
  }
}

TEST_F(Container, SecondFileMayDifferFromAloneButBothExpand) {
  // The first file leaves position 1 in the bucket of "AAB", which the
  // second file's block can use; a fresh table cannot.
  const Bytes first = concat({testing::bytes_of("xAAB"), test_support::random_sample(40, 3)});
  const Bytes second = concat({testing::bytes_of("AAABcdefghxAABQrstu")});
  (void)compress_all(first);
  const Bytes after_first = compress_all(second);
  reset_hash_table();
  const Bytes alone = compress_all(second);
  EXPECT_NE(after_first, alone);
  // By now the table has been reset and refilled, yet the first container must still expand: a
  // container may not depend on the table it was made with.
  for (const Bytes* container : {&after_first, &alone}) {
    Bytes expanded;
    ASSERT_EQ(expand(*container, expanded), ContainerResult::ok);
    EXPECT_EQ(expanded, second);
  }
}

TEST_F(Container, StopsAtTheEndMarkerAndReadsNothingAfterIt) {
  const Bytes source = testing::mixed(40000, 9);
  const Bytes container = compress_all(source);
  // The added bytes look like the start of another record, of length 5 but with only three bytes,
  // so a reader that went past the marker would show it in the result or the count.
  const Bytes followed = concat({container, {0x05, 0x00, 0xFF, 0xFF, 0xFF}});
  Bytes expanded;
  size_t consumed = 0;
  ASSERT_EQ(expand(followed, expanded, &consumed), ContainerResult::ok);
  EXPECT_EQ(expanded, source);
  EXPECT_EQ(consumed, container.size());
}

TEST_F(Container, ReportsAContainerCutShortAnywhere) {
  const Bytes source = concat({test_support::text_sample(16384, 4), test_support::random_sample(300, 4)});
  const Bytes container = compress_all(source);
  // The cuts below are worked out from this size, so a change in the compressed length must stop
  // the test here.
  ASSERT_EQ(container[0] | (container[1] << 8), 5906);  // first record, then a stored one
  // The first record ends at 5908 and the second at 5908 + 2 + 300 = 6210. Cuts at 6210 and 6211
  // therefore yield the whole source, but are still damaged because the end marker is incomplete.
  for (size_t cut = 0; cut < container.size(); ++cut) {
    SCOPED_TRACE(cut);
    Bytes expanded;
    ASSERT_EQ(expand(Bytes(container.begin(), container.begin() + static_cast<std::ptrdiff_t>(cut)),
                     expanded),
              ContainerResult::damaged);
    // Only whole records reach the output.
    const size_t records = cut < 2 + 5906 ? 0 : cut < container.size() - 2 ? 1 : 2;
    ASSERT_EQ(expanded.size(), records == 0 ? 0 : records == 1 ? 16384 : source.size());
    ASSERT_TRUE(std::equal(expanded.begin(), expanded.end(), source.begin()));
  }
}

struct DamagedCase {
  const char* name;
  Bytes container;
};

TEST_F(Container, ReportsDamagedContainers) {
  Bytes oversized = {0x01, 0x40};  // a compressed block of 16385 bytes
  // Body and end marker are filled in with zeros, so the container is not refused merely for
  // running out of bytes.
  oversized.resize(2 + 16385 + 2);
  Bytes five_long_runs = {0x10, 0x00, 0x00, 0xF8};  // 5 x 4114 bytes
  for (int i = 0; i < 5; ++i) five_long_runs = concat({five_long_runs, {0x1F, 0xFF, 0x41}});
  five_long_runs = concat({five_long_runs, {0x00, 0x00}});
  // The oversized lengths come with all the bytes they announce. The length -32768 is an edge of
  // its own: its positive value does not fit in 16 signed bits.
  const DamagedCase cases[] = {
      {"compressed length beyond 16384", oversized},
      {"stored length beyond 16384", concat({{0xFF, 0xBF}, repeated(0, 16385), {0x00, 0x00}})},
      {"length -32768", concat({{0x00, 0x80}, repeated(0, 32768), {0x00, 0x00}})},
      {"length 32767", concat({{0xFF, 0x7F}, repeated(0, 32767), {0x00, 0x00}})},
      {"compressed block copying from before its start", {0x04, 0x00, 0x00, 0x80, 0x30, 0x00, 0x00, 0x00}},
      {"compressed block cut inside a command", {0x03, 0x00, 0x00, 0x80, 0x10, 0x00, 0x00}},
      {"compressed block of one byte", {0x01, 0x00, 0x00, 0x00, 0x00}},
      {"compressed block expanding past 16384 bytes", five_long_runs},
      {"no end marker after a record", {0xFF, 0xFF, 0x41}},
      {"half a length field", {0xFF, 0xFF, 0x41, 0x00}},
  };
  for (const DamagedCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes expanded;
    EXPECT_EQ(expand(c.container, expanded), ContainerResult::damaged);
  }
}

TEST_F(Container, AcceptsTheLargestBlocks) {
  // A stored block of 16384 bytes, and a compressed one expanding to exactly 16384.
  const Bytes stored = concat({{0x00, 0xC0}, repeated(0x33, 16384), {0x00, 0x00}});
  Bytes expanded;
  ASSERT_EQ(expand(stored, expanded), ContainerResult::ok);
  EXPECT_EQ(expanded, repeated(0x33, 16384));
  // The same commands as for 16384 equal bytes in the exact records above, with zero as the
  // repeated byte. The limit is inclusive: 16384 passes where 16385 is refused.
  const Bytes runs = {0x0E, 0x00, 0x00, 0xF0, 0x1F, 0xFF, 0x00, 0x1F, 0xFF, 0x00,
                      0x1F, 0xFF, 0x00, 0x17, 0xFB, 0x00, 0x00, 0x00};
  ASSERT_EQ(expand(runs, expanded), ContainerResult::ok);
  EXPECT_EQ(expanded, repeated(0, 16384));
}

TEST_F(Container, CompressReportsSourceReadFailures) {
  const Bytes source = test_support::text_sample(40000, 6);
  for (int nth = 1; nth <= 3; ++nth) {
    SCOPED_TRACE(nth);
    testing::FailingSource in(source, nth);
    MemorySink out;
    EXPECT_EQ(do_compress(in, out), ContainerResult::read_failed);
    // The 40000 bytes fill three blocks, one read each; an equal count shows that nothing is read
    // after the failure.
    EXPECT_EQ(in.reads(), nth);
  }
}

TEST_F(Container, CompressReportsEveryWriteFailure) {
  // Two records (length and block each) and the end marker: five writes.
  const Bytes source = test_support::text_sample(20000, 7);
  for (int nth = 1; nth <= 5; ++nth) {
    SCOPED_TRACE(nth);
    MemorySource in(source);
    testing::FailingSink out(nth);
    EXPECT_EQ(do_compress(in, out), ContainerResult::write_failed);
    EXPECT_EQ(out.writes(), nth);
  }
}

TEST_F(Container, DecompressReportsReadAndWriteFailures) {
  const Bytes container = compress_all(test_support::text_sample(40000, 8));
  // Three records: a length and a block each, then the end marker.
  for (int nth = 1; nth <= 7; ++nth) {
    SCOPED_TRACE(nth);
    testing::FailingSource in(container, nth);
    MemorySink out;
    EXPECT_EQ(do_decompress(in, out), ContainerResult::read_failed);
  }
  // Expanding writes once for each block, so three records give three writes against seven reads.
  for (int nth = 1; nth <= 3; ++nth) {
    SCOPED_TRACE(nth);
    MemorySource in(container);
    testing::FailingSink out(nth);
    EXPECT_EQ(do_decompress(in, out), ContainerResult::write_failed);
    // Blocks before the failed write stay in the sink: a failure at the third leaves 2 * 16384 =
    // 32768 bytes.
    EXPECT_EQ(out.bytes().size(), static_cast<size_t>(nth - 1) * 16384);
  }
}

}  // namespace
}  // namespace compress

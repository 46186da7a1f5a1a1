// The roads' file streams: buffered reads and writes that hand over exactly
// the file's bytes whatever the request sizes, with checksum and count.
#include "cipher/streams.h"

#include <gtest/gtest.h>

#include "platform/file.h"
#include "tests/cipher/support/road_fixture.h"
#include "tests/support/file_faults.h"
#include "tests/support/samples.h"

namespace {

using cipher_test::Bytes;

// Request sizes around the stream buffer: tiny records, blocks, and reads
// larger than the buffer that go straight through.
const size_t kSizes[] = {2, 16384, 2, 5, 70000, 1, 65536, 3, 200000};

TEST(FileStreams, ASourceHandsOutTheFileInAnyRequestSizes) {
  cipher_test::TempDir dir;
  const Bytes data = test_support::random_sample(400000, 6);
  cipher_test::write_file(dir / "in", data);
  auto file = plat::File::open(dir / "in", plat::FileMode::read);
  ASSERT_TRUE(file);
  cipher::Checksum sum;
  uint64_t counted = 0;
  cipher::FileSource source(*file, &sum, [&](uint64_t n) { counted += n; });
  Bytes got;
  for (size_t k = 0;; ++k) {
    Bytes buf(kSizes[k % std::size(kSizes)]);
    const long n = source.read(buf);
    ASSERT_GE(n, 0);
    got.insert(got.end(), buf.begin(), buf.begin() + n);
    if (static_cast<size_t>(n) < buf.size()) break;  // fewer only at the end
  }
  EXPECT_EQ(got, data);
  cipher::Checksum expected;
  expected.update(data);
  EXPECT_TRUE(sum == expected);
  EXPECT_EQ(counted, data.size());
  Bytes more(10);
  EXPECT_EQ(source.read(more), 0);
}

TEST(FileStreams, ASinkWritesEveryByteOnceFlushed) {
  cipher_test::TempDir dir;
  const Bytes data = test_support::text_sample(400000);
  auto file = plat::File::open(dir / "out", plat::FileMode::create_new);
  ASSERT_TRUE(file);
  cipher::Checksum sum;
  cipher::FileSink sink(*file, &sum);
  for (size_t at = 0, k = 0; at < data.size(); ++k) {
    const size_t n = std::min(kSizes[k % std::size(kSizes)], data.size() - at);
    ASSERT_TRUE(sink.write(std::span(data).subspan(at, n)));
    at += n;
  }
  ASSERT_TRUE(sink.flush());
  ASSERT_TRUE(file->close());
  EXPECT_EQ(cipher_test::read_file(dir / "out"), data);
  cipher::Checksum expected;
  expected.update(data);
  EXPECT_TRUE(sum == expected);
}

TEST(FileStreams, FailuresOfTheFileArePassedOn) {
  cipher_test::TempDir dir;
  cipher_test::write_file(dir / "in", test_support::text_sample(1000));
  auto in = plat::File::open(dir / "in", plat::FileMode::read);
  ASSERT_TRUE(in);
  cipher::FileSource source(*in);
  // The input was written without the platform layer, so the source's own first read is the one
  // that fails. It must come back as -1 with interrupted() false, because a halt also ends in -1.
  plat::fault::fail_nth(plat::FileOp::read, 1);
  Bytes buf(10);
  EXPECT_EQ(source.read(buf), -1);
  EXPECT_FALSE(source.interrupted());

  auto out = plat::File::open(dir / "out", plat::FileMode::create_new);
  ASSERT_TRUE(out);
  cipher::FileSink sink(*out);
  ASSERT_TRUE(sink.write(buf));  // held in the buffer
  // Set only after the write above was accepted: the failure can then show nowhere but in flush(),
  // which has to report it.
  plat::fault::fail_nth(plat::FileOp::write, 1);
  EXPECT_FALSE(sink.flush());
  plat::fault::clear();
}

}  // namespace

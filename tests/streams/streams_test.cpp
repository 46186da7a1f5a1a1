// The roads' file streams: buffered reads and writes that hand over exactly
// the file's bytes whatever the request sizes, with checksum and count.
#include "streams/streams.h"

#include <gtest/gtest.h>

#include "platform/file.h"
#include "tests/cipher/support/format_reference.h"
#include "tests/support/file_faults.h"
#include "tests/support/samples.h"

namespace {

using cipher_test::Bytes;

TEST(FileStreams, ASourceHandsOutTheFileInAnyRequestSizes) {
  cipher_test::TempDir dir;
  const Bytes data = test_support::random_sample(400000, 6);
  cipher_test::write_file(dir / "in", data);
  auto file = plat::File::open(dir / "in", plat::FileMode::read);
  ASSERT_TRUE(file);
  streams::Checksum sum;
  uint64_t counted = 0;
  // The callback adds up the sizes it is given, so a chunk reported twice or left out would make
  // the total differ from the 400000 bytes in the file.
  streams::FileSource source(*file, &sum, [&](uint64_t n) { counted += n; });
  EXPECT_EQ(cipher_test::read_in_pieces(source), data);
  streams::Checksum expected;
  expected.update(data);
  EXPECT_TRUE(sum == expected);
  EXPECT_EQ(counted, data.size());
  // The request has room for 10 bytes, so a result of 0 here means the end of the file and not an
  // empty request.
  Bytes more(10);
  EXPECT_EQ(source.read(more), 0);
}

TEST(FileStreams, ASinkWritesEveryByteOnceFlushed) {
  cipher_test::TempDir dir;
  const Bytes data = test_support::text_sample(400000);
  auto file = plat::File::open(dir / "out", plat::FileMode::create_new);
  ASSERT_TRUE(file);
  streams::Checksum sum;
  streams::FileSink sink(*file, &sum);
  ASSERT_TRUE(cipher_test::write_in_pieces(sink, data));
  // The flush has to come before the close: the sink buffers, and closing the file directly would
  // bypass bytes it still holds.
  ASSERT_TRUE(sink.flush());
  ASSERT_TRUE(file->close());
  EXPECT_EQ(cipher_test::read_file(dir / "out"), data);
  streams::Checksum expected;
  expected.update(data);
  EXPECT_TRUE(sum == expected);
}

TEST(FileStreams, FailuresOfTheFileArePassedOn) {
  cipher_test::TempDir dir;
  cipher_test::write_file(dir / "in", test_support::text_sample(1000));
  auto in = plat::File::open(dir / "in", plat::FileMode::read);
  ASSERT_TRUE(in);
  streams::FileSource source(*in);
  plat::fault::fail_nth(plat::FileOp::read, 1);
  Bytes buf(10);
  // A failed read gives -1, which keeps it distinct from the 0 that marks the end.
  EXPECT_EQ(source.read(buf), -1);
  EXPECT_FALSE(source.interrupted());

  auto out = plat::File::open(dir / "out", plat::FileMode::create_new);
  ASSERT_TRUE(out);
  streams::FileSink sink(*out);
  ASSERT_TRUE(sink.write(buf));  // held in the buffer
  // Armed only after the 10 bytes were accepted, so the failure lands on the write that flush
  // makes.
  plat::fault::fail_nth(plat::FileOp::write, 1);
  EXPECT_FALSE(sink.flush());
  // Faults are set through free functions, not on these objects, so they are cleared before
  // another test runs.
  plat::fault::clear();
}

}  // namespace

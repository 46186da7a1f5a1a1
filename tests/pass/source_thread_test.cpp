// The file source read ahead on its own thread: the caller sees exactly the
// file's bytes, checksum and count whatever its request sizes, a halt or a
// failed read stops it as a FileSource stops, and stop() leaves the file
// unread from then on.
#include "pass/source_thread.h"

#include <gtest/gtest.h>

#include "platform/file.h"
#include "tests/cipher/support/format_reference.h"
#include "tests/support/file_faults.h"
#include "tests/support/samples.h"

namespace {

using cipher_test::Bytes;

struct Input {
  cipher_test::TempDir dir;
  plat::File file;
  explicit Input(const Bytes& data) {
    cipher_test::write_file(dir / "in", data);
    auto opened = plat::File::open(dir / "in", plat::FileMode::read);
    EXPECT_TRUE(opened);
    file = std::move(*opened);
  }
};

TEST(SourceThread, HandsOutTheFileInAnyRequestSizesWithItsChecksumAndCount) {
  for (const size_t size : {size_t{0}, size_t{1}, size_t{65536}, size_t{1234567}}) {
    const Bytes data = test_support::random_sample(size, 9);
    Input in(data);
    streams::Checksum sum;
    uint64_t counted = 0;
    pass::SourceThread source(in.file, &sum, [&](uint64_t n) { counted += n; });
    EXPECT_EQ(cipher_test::read_in_pieces(source), data) << size;
    streams::Checksum expected;
    expected.update(data);
    EXPECT_TRUE(sum == expected) << size;
    EXPECT_EQ(counted, data.size());
    Bytes more(10);
    EXPECT_EQ(source.read(more), 0);
  }
}

TEST(SourceThread, AHaltBeforeABufferStopsTheReadsAsAFailure) {
  for (const streams::Halt halt : {streams::Halt::interrupted, streams::Halt::cancelled}) {
    Input in(test_support::text_sample(1000000));
    int asked = 0;
    pass::SourceThread source(in.file, nullptr, {}, [&] { return ++asked > 3 ? halt : streams::Halt::none; });
    Bytes buf(65536);
    for (int k = 0; k < 3; ++k) ASSERT_EQ(source.read(buf), 65536);
    EXPECT_EQ(source.read(buf), -1);
    EXPECT_TRUE(source.interrupted());
    EXPECT_EQ(source.halted(), halt);
    EXPECT_TRUE(source.status().ok());
  }
}

TEST(SourceThread, AFailedReadOfTheFileIsPassedOnAfterTheBytesBeforeIt) {
  Input in(test_support::text_sample(1000000));
  plat::fault::fail_nth(plat::FileOp::read, 3);
  pass::SourceThread source(in.file);
  Bytes buf(65536);
  EXPECT_EQ(source.read(buf), 65536);
  EXPECT_EQ(source.read(buf), 65536);
  EXPECT_EQ(source.read(buf), -1);
  plat::fault::clear();
  EXPECT_EQ(source.status(), (plat::Status{plat::FileOp::read, EIO}));
  EXPECT_FALSE(source.interrupted());
}

TEST(SourceThread, AfterStopTheFileIsNotReadAndReadsFail) {
  Input in(test_support::text_sample(2000000));
  pass::SourceThread source(in.file);
  Bytes buf(100);
  ASSERT_EQ(source.read(buf), 100);
  source.stop();  // the reading thread may be waiting for room, or reading
  plat::fault::reset_counts();
  EXPECT_EQ(source.read(buf), 100);  // what was read ahead before the stop is still there...
  Bytes rest(4000000);
  EXPECT_EQ(source.read(rest), -1);  // ...but the file is not read again
  EXPECT_EQ(plat::fault::count(plat::FileOp::read), 0);
}

}  // namespace

// The file sink on its own thread: every byte reaches the file in order
// whatever the write sizes, a failing file write is reported without the
// caller waiting for ever, and a road that gives up is not held up.
#include "pass/sink_thread.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/file.h"
#include "tests/support/file_faults.h"
#include "tests/cipher/support/format_reference.h"
#include "tests/support/samples.h"

namespace {

using cipher_test::Bytes;

using cipher_test::NewFile;
using cipher_test::write_in_pieces;

TEST(SinkThread, EveryByteReachesTheFileInOrderWithItsChecksum) {
  for (const size_t size : {size_t{0}, size_t{1}, size_t{65536}, size_t{1234567}}) {
    NewFile out;
    const Bytes data = test_support::random_sample(size, 3);
    streams::Checksum sum;
    streams::FileSink file(out.file);
    pass::SinkThread sink(file, &sum);
    ASSERT_TRUE(write_in_pieces(sink, data));
    ASSERT_TRUE(sink.finish());
    EXPECT_EQ(cipher_test::read_file(out.path()), data) << size;
    streams::Checksum expected;
    expected.update(data);
    EXPECT_TRUE(sum == expected) << size;
  }
}

// A caller that writes into the room the sink lends, in pieces that cross
// its slots, mixed with plain writes: the same bytes and checksum.
TEST(SinkThread, BytesCommittedInItsRoomReachTheFileAsWrittenOnes) {
  NewFile out;
  const Bytes data = test_support::random_sample(300001, 8);
  streams::Checksum sum;
  streams::FileSink file(out.file);
  pass::SinkThread sink(file, &sum);
  size_t at = 0;
  for (size_t piece = 1; at < data.size(); piece = piece * 3 % 70001 + 1) {
    const size_t n = std::min(piece, data.size() - at);
    if (piece % 2 == 0) {
      ASSERT_TRUE(sink.write(std::span(data).subspan(at, n)));
      at += n;
      continue;
    }
    const std::span<uint8_t> room = sink.room();
    ASSERT_FALSE(room.empty());
    const size_t fits = std::min(n, room.size());
    std::copy_n(data.begin() + static_cast<long>(at), fits, room.begin());
    ASSERT_TRUE(sink.commit(fits));
    at += fits;
  }
  ASSERT_TRUE(sink.finish());
  EXPECT_EQ(cipher_test::read_file(out.path()), data);
  streams::Checksum expected;
  expected.update(data);
  EXPECT_TRUE(sum == expected);
}

TEST(SinkThread, AFailedWriteOfTheFileIsReportedAndTheCallerGoesOn) {
  for (const int nth : {1, 3}) {
    NewFile out;
    streams::FileSink file(out.file);
    pass::SinkThread sink(file);
    plat::fault::fail_nth(plat::FileOp::write, nth);
    const bool all_taken = write_in_pieces(sink, test_support::text_sample(3000000));
    EXPECT_FALSE(sink.finish()) << nth;
    plat::fault::clear();
    EXPECT_FALSE(all_taken) << "the sink went on taking bytes long after the file failed";
    EXPECT_EQ(file.status(), (plat::Status{plat::FileOp::write, ENOSPC}));
  }
}

TEST(SinkThread, ARoadThatGivesUpIsNotHeldUp) {
  NewFile out;
  const Bytes data = test_support::text_sample(1000000);
  streams::FileSink file(out.file);
  {
    pass::SinkThread sink(file);
    ASSERT_TRUE(write_in_pieces(sink, data));
  }  // no finish(): whatever was not written yet is dropped
  const Bytes written = cipher_test::read_file(out.path());
  ASSERT_LT(written.size(), data.size());  // the last bytes, not handed over, are not written
  EXPECT_TRUE(std::equal(written.begin(), written.end(), data.begin()));
}

}  // namespace

// Reading a result back as it is written: the check sees exactly the bytes
// on disk in order, however the writes are cut; a check that ends early or a
// road that gives up never leaves the other side waiting; failed and short
// reads are the sink's failure.
#include "streams/readback.h"

#include <gtest/gtest.h>

#include <atomic>

#include "streams/streams.h"
#include "platform/file.h"
#include "tests/support/file_faults.h"
#include "tests/cipher/support/format_reference.h"
#include "tests/support/samples.h"

namespace {

using cipher_test::Bytes;

using cipher_test::NewFile;
using cipher_test::write_in_pieces;

TEST(ReadBack, TheCheckReadsEveryWrittenByteBackInOrder) {
  NewFile out;
  const Bytes data = test_support::random_sample(1500000, 11);  // many times the ring
  Bytes seen;
  streams::ReadBack readback(out.file, [&seen](compress::ByteSource& written) {
    Bytes buf(7777);  // reads cut across the chunks
    for (;;) {
      const long got = written.read(buf);
      if (got < 0) return false;
      seen.insert(seen.end(), buf.begin(), buf.begin() + got);
      if (got == 0) return true;
    }
  });
  streams::FileSink sink(out.file, nullptr, &readback);
  ASSERT_TRUE(write_in_pieces(sink, data) && sink.flush());
  EXPECT_TRUE(readback.finish());
  EXPECT_EQ(seen, data);
}

TEST(ReadBack, AVerdictReachedEarlyNeverHoldsUpTheWriter) {
  for (const bool verdict : {false, true}) {
    NewFile out;
    streams::ReadBack readback(out.file, [verdict](compress::ByteSource&) { return verdict; });
    streams::FileSink sink(out.file, nullptr, &readback);
    ASSERT_TRUE(write_in_pieces(sink, test_support::text_sample(2000000)) && sink.flush());
    EXPECT_EQ(readback.finish(), verdict);
  }
}

TEST(ReadBack, ARoadThatGivesUpEndsTheCheckWithAFailedRead) {
  NewFile out;
  std::atomic<long> last{1};
  {
    streams::ReadBack readback(out.file, [&last](compress::ByteSource& written) {
      Bytes buf(1000);
      long got = 0;
      while ((got = written.read(buf)) > 0) {
      }
      last = got;
      return got == 0;
    });
    streams::FileSink sink(out.file, nullptr, &readback);
    ASSERT_TRUE(write_in_pieces(sink, test_support::text_sample(300000)) && sink.flush());
  }  // no finish(): the road stopped
  EXPECT_EQ(last, -1);
}

TEST(ReadBack, AFailedOrShortReadBackIsTheSinksFailure) {
  NewFile out;
  streams::ReadBack readback(out.file, [](compress::ByteSource& written) {
    Bytes buf(100);
    while (written.read(buf) > 0) {
    }
    return true;
  });
  streams::FileSink sink(out.file, nullptr, &readback);
  ASSERT_TRUE(sink.write(Bytes(10, 'a')));
  plat::fault::fail_nth(plat::FileOp::read, 1, EIO);
  EXPECT_FALSE(sink.flush());
  plat::fault::clear();
  EXPECT_EQ(sink.status(), (plat::Status{plat::FileOp::read, EIO}));

  // The file holds 10 bytes: asking for more than it holds comes back short.
  EXPECT_EQ(readback.take_back(5, 100), (plat::Status{plat::FileOp::read, EIO}));
  EXPECT_TRUE(readback.take_back(0, 10));
}

}  // namespace

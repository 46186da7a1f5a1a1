// Reading a result back as it is written: the check sees exactly the bytes
// on disk in order, however the writes are cut; a check that ends early or a
// road that gives up never leaves the other side waiting; failed and short
// reads fail the check; the reads are the checking thread's.
#include "pass/readback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "streams/streams.h"
#include "platform/file.h"
#include "tests/support/file_faults.h"
#include "tests/cipher/support/format_reference.h"
#include "tests/support/samples.h"

namespace {

using cipher_test::Bytes;

using cipher_test::NewFile;
using cipher_test::write_in_pieces;

std::thread::id g_reader;  // the thread of the last read the file hook saw

TEST(ReadBack, TheCheckReadsEveryWrittenByteBackInOrder) {
  NewFile out;
  const Bytes data = test_support::random_sample(1500000, 11);  // many times the ring
  Bytes seen;
  pass::ReadBack readback(out.file, [&seen](compress::ByteSource& written) {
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
    pass::ReadBack readback(out.file, [verdict](compress::ByteSource&) { return verdict; });
    streams::FileSink sink(out.file, nullptr, &readback);
    ASSERT_TRUE(write_in_pieces(sink, test_support::text_sample(2000000)) && sink.flush());
    EXPECT_EQ(readback.finish(), verdict);
  }
}

TEST(ReadBack, ARoadThatGivesUpEndsTheCheckWithAFailedRead) {
  NewFile out;
  std::atomic<long> last{1};
  {
    pass::ReadBack readback(out.file, [&last](compress::ByteSource& written) {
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

// The check reads on a thread of its own: a failed read of the file, or one
// that comes back short, ends its stream with a failed read, and the verdict
// is false whatever the check says, with the read's status.
TEST(ReadBack, AFailedOrShortReadBackFailsTheCheckWithItsStatus) {
  struct Case {
    const char* name;
    bool fail_read;
    size_t claimed;  // bytes take_back() says were written; the file holds 10
  };
  const Case cases[] = {{"failed read", true, 10}, {"short read", false, 100}};
  for (const Case& c : cases) {
    NewFile out;
    std::atomic<long> last{1};
    pass::ReadBack readback(out.file, [&last](compress::ByteSource& written) {
      Bytes buf(100);
      long got = 0;
      while ((got = written.read(buf)) > 0) {
      }
      last = got;
      return true;
    });
    ASSERT_TRUE(out.file.write(Bytes(10, 'a')));
    if (c.fail_read) plat::fault::fail_nth(plat::FileOp::read, 1, EIO);
    readback.take_back(0, c.claimed);
    EXPECT_FALSE(readback.finish()) << c.name;
    plat::fault::clear();
    EXPECT_EQ(last, -1) << c.name;
    EXPECT_EQ(readback.status(), (plat::Status{plat::FileOp::read, EIO})) << c.name;
  }
}

// A check run at finish() reads everything written, in order, on the
// caller's thread, and nothing before.
TEST(ReadBack, ACheckAtFinishReadsEverythingOnTheCallersThread) {
  NewFile out;
  const Bytes data = test_support::random_sample(300000, 12);
  Bytes seen;
  std::thread::id checker;
  pass::ReadBack readback(
      out.file,
      [&seen, &checker](compress::ByteSource& written) {
        checker = std::this_thread::get_id();
        Bytes buf(70000);  // reads larger than a chunk and cut across them
        for (;;) {
          const long got = written.read(buf);
          if (got < 0) return false;
          seen.insert(seen.end(), buf.begin(), buf.begin() + got);
          if (got == 0) return true;
        }
      },
      pass::ReadBack::When::at_finish);
  streams::FileSink sink(out.file, nullptr, &readback);
  ASSERT_TRUE(write_in_pieces(sink, data) && sink.flush());
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(readback.finish());
  EXPECT_EQ(checker, std::this_thread::get_id());
  EXPECT_EQ(seen, data);
}

// At finish() as on its thread, a short read back fails the check.
TEST(ReadBack, ACheckAtFinishFailsOnAShortReadBack) {
  NewFile out;
  pass::ReadBack readback(
      out.file,
      [](compress::ByteSource& written) {
        Bytes buf(100);
        long got = 0;
        while ((got = written.read(buf)) > 0) {
        }
        return got == 0;
      },
      pass::ReadBack::When::at_finish);
  ASSERT_TRUE(out.file.write(Bytes(10, 'a')));
  readback.take_back(0, 100);
  EXPECT_FALSE(readback.finish());
  EXPECT_EQ(readback.status(), (plat::Status{plat::FileOp::read, EIO}));
}

// The writer's thread makes no read of its own: every read of the file is
// the checking thread's.
TEST(ReadBack, TheWriterOnlyWrites) {
  NewFile out;
  std::thread::id reader;
  std::thread::id checker;
  plat::fault::set_observer([](plat::FileOp op) {
    if (op == plat::FileOp::read) g_reader = std::this_thread::get_id();
  });
  pass::ReadBack readback(out.file, [&checker](compress::ByteSource& written) {
    checker = std::this_thread::get_id();
    Bytes buf(4096);
    long got = 0;
    while ((got = written.read(buf)) > 0) {
    }
    return got == 0;
  });
  streams::FileSink sink(out.file, nullptr, &readback);
  ASSERT_TRUE(write_in_pieces(sink, test_support::text_sample(300000)) && sink.flush());
  EXPECT_TRUE(readback.finish());
  plat::fault::set_observer(nullptr);
  reader = g_reader;
  EXPECT_EQ(reader, checker);
  EXPECT_NE(reader, std::this_thread::get_id());
}

}  // namespace

// Reading a result back as it is written: the check sees exactly the bytes
// on disk in order, however the writes are cut; a check that ends early or a
// road that gives up never leaves the other side waiting; failed and short
// reads are the sink's failure.
#include "cipher/readback.h"

#include <gtest/gtest.h>

#include <atomic>

#include "cipher/streams.h"
#include "platform/file.h"
#include "tests/support/file_faults.h"
#include "tests/cipher/support/road_fixture.h"
#include "tests/support/samples.h"

namespace {

using cipher_test::Bytes;

// Write sizes around the stream buffer and the read-back's chunk, the large
// ones written straight through.
const size_t kWrites[] = {2, 16384, 5, 70000, 1, 65536, 3, 200000, 131073};

struct Output {
  cipher_test::TempDir dir;
  plat::File file;
  Output() {
    auto created = plat::File::open(dir / "out", plat::FileMode::create_new);
    EXPECT_TRUE(created);
    file = std::move(*created);
  }
};

// Writes all of `data` through `sink` in the sizes above.
bool write_all(cipher::FileSink& sink, const Bytes& data) {
  for (size_t at = 0, k = 0; at < data.size(); ++k) {
    const size_t n = std::min(kWrites[k % std::size(kWrites)], data.size() - at);
    if (!sink.write(std::span(data).subspan(at, n))) return false;
    at += n;
  }
  return sink.flush();
}

TEST(ReadBack, TheCheckReadsEveryWrittenByteBackInOrder) {
  Output out;
  const Bytes data = test_support::random_sample(1500000, 11);  // many times the ring
  Bytes seen;
  cipher::ReadBack readback(out.file, [&seen](compress::ByteSource& written) {
    Bytes buf(7777);  // reads cut across the chunks
    for (;;) {
      const long got = written.read(buf);
      if (got < 0) return false;
      seen.insert(seen.end(), buf.begin(), buf.begin() + got);
      if (got == 0) return true;
    }
  });
  cipher::FileSink sink(out.file, nullptr, &readback);
  ASSERT_TRUE(write_all(sink, data));
  EXPECT_TRUE(readback.finish());
  EXPECT_EQ(seen, data);
}

TEST(ReadBack, AVerdictReachedEarlyNeverHoldsUpTheWriter) {
  for (const bool verdict : {false, true}) {
    Output out;
    cipher::ReadBack readback(out.file, [verdict](compress::ByteSource&) { return verdict; });
    cipher::FileSink sink(out.file, nullptr, &readback);
    ASSERT_TRUE(write_all(sink, test_support::text_sample(2000000)));
    EXPECT_EQ(readback.finish(), verdict);
  }
}

TEST(ReadBack, ARoadThatGivesUpEndsTheCheckWithAFailedRead) {
  Output out;
  std::atomic<long> last{1};
  {
    cipher::ReadBack readback(out.file, [&last](compress::ByteSource& written) {
      Bytes buf(1000);
      long got = 0;
      while ((got = written.read(buf)) > 0) {
      }
      last = got;
      return got == 0;
    });
    cipher::FileSink sink(out.file, nullptr, &readback);
    ASSERT_TRUE(write_all(sink, test_support::text_sample(300000)));
  }  // no finish(): the road stopped
  EXPECT_EQ(last, -1);
}

TEST(ReadBack, AFailedOrShortReadBackIsTheSinksFailure) {
  Output out;
  cipher::ReadBack readback(out.file, [](compress::ByteSource& written) {
    Bytes buf(100);
    while (written.read(buf) > 0) {
    }
    return true;
  });
  cipher::FileSink sink(out.file, nullptr, &readback);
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

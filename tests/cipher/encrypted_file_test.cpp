// The encrypted file over byte streams: encode writes exactly the file the
// format's rules give, sequentially or with workers; decode gives the plain
// bytes back, refuses a wrong header before writing anything, and reports
// damage and failed streams.
#include "cipher/encrypted_file.h"

#include <gtest/gtest.h>

#include <ostream>

#include "compress/container.h"
#include "tests/support/memory_stream.h"
#include "tests/cipher/support/format_reference.h"
#include "tests/support/samples.h"
#include "tests/support/test_keys.h"

namespace {

using cipher_test::Bytes;

using test_support::FailingSink;
using test_support::FailingSource;

// The parameter is the worker count, handed to both the compressing and the expanding pipeline, so
// each test runs once with 0 workers and once with 3 and must see the same bytes and verdicts.
class EncryptedFile : public ::testing::TestWithParam<unsigned> {
 protected:
  // Encoding works on the process-wide compress::hash_tbl. Resetting it here keeps entries left by
  // an earlier test from reaching this one.
  void SetUp() override { compress::reset_hash_table(); }

  // Does not reset the hash table itself: a caller that compares the bytes with a reference has to
  // reset it just before. A failed encode is recorded, but the bytes written so far are still
  // returned.
  Bytes encode(const Bytes& plain) {
    test_support::MemorySource source(plain);
    test_support::MemorySink sink;
    compress::CompressPipeline codec(compress::hash_tbl, GetParam(), 0);
    EXPECT_EQ(cipher::encode(source, sink, key_, offptr_, codec), cipher::EncodeResult::ok);
    return sink.bytes();
  }
  // The sink is the caller's, so that after a refusal the test can still ask how many writes were
  // made and what they held.
  cipher::DecodeResult decode(const Bytes& encrypted, FailingSink& sink) {
    test_support::MemorySource source(encrypted);
    compress::ExpandPipeline codec(GetParam(), 0);
    return cipher::decode(source, sink, key_, offptr_, codec);
  }

  // The phrase has zero bytes at positions 0 and 20, so code that treated it as zero-terminated
  // text would stop early and fail these tests.
  test_support::TestKeys keys_ = test_support::seeded_keys(31, {0, 20});
  std::array<uint8_t, 6> offptr_ = cipher_test::key_text_of("7;:^E");
  // Has to stay below keys_: members are initialised in declaration order, and this one is built
  // from keys_'s phrase and table.
  cipher::KeyMaterial key_{keys_.check, keys_.mutate};
};

TEST_P(EncryptedFile, EncodeWritesTheFileOfTheFormatsRulesAndDecodeReadsItBack) {
  // The number only labels the trace. 16385 is one byte more than a 16384-byte block, so its last
  // record holds a single byte.
  const std::pair<size_t, Bytes> samples[] = {
      {0, {}},
      {1, test_support::text_sample(1)},
      {19, Bytes(19, 0x41)},
      {16385, test_support::text_sample(16385)},
      {200000, test_support::binary_sample(200000)},
      {100000, test_support::random_sample(100000, 3)},
  };
  for (const auto& [size, plain] : samples) {
    SCOPED_TRACE(size);
    // The reference and the encoder share the one table, so it is reset before each of them;
    // otherwise the second would start from what the first left there.
    compress::reset_hash_table();
    const Bytes want = cipher_test::encrypted_by_rule(plain, keys_, offptr_);
    compress::reset_hash_table();
    const Bytes got = encode(plain);
    ASSERT_EQ(got, want);
    FailingSink back;
    ASSERT_EQ(decode(got, back), cipher::DecodeResult::ok);
    ASSERT_EQ(back.bytes(), plain);
  }
  compress::reset_hash_table();
  // 5 signature bytes + 50 check block bytes = 55 for the header, and 2 more for a container with
  // no records.
  EXPECT_EQ(encode({}).size(), 57u);  // header and the empty container
}

TEST_P(EncryptedFile, AWrongHeaderIsRefusedBeforeAnythingIsWritten) {
  const Bytes encrypted = encode(test_support::text_sample(40000));
  Bytes other_key = encrypted;
  const std::pair<Bytes, cipher::DecodeResult> cases[] = {
      {{}, cipher::DecodeResult::not_encrypted},
      {Bytes(encrypted.begin(), encrypted.begin() + 4), cipher::DecodeResult::not_encrypted},
      {test_support::text_sample(5000), cipher::DecodeResult::not_encrypted},
      {[&] {
         Bytes changed = encrypted;
         // Skips the 5 signature bytes and flips a bit in byte 17 of the check block. The
         // signature still matches, so the verdict is a wrong code: a changed check block looks
         // the same as another key text.
         changed[5 + 17] ^= 0x01;
         return changed;
       }(),
       cipher::DecodeResult::wrong_code},
  };
  for (const auto& [bytes, verdict] : cases) {
    SCOPED_TRACE(bytes.size());
    FailingSink sink;
    EXPECT_EQ(decode(bytes, sink), verdict);
    EXPECT_EQ(sink.writes(), 0);
  }
  // Another code: the header's verdict comes from a Decoder alone.
  const std::array<uint8_t, 6> wrong = cipher_test::key_text_of("7;:^F");
  
  test_support::MemorySource source(encrypted);
  cipher::Decoder decoder(source, key_, wrong);
  EXPECT_EQ(decoder.read_header(), cipher::DecodeResult::wrong_code);
  // Reading the header takes exactly its 55 bytes, even when the code is refused, and leaves the
  // source at the container's first byte.
  EXPECT_EQ(source.consumed(), cipher::kHeaderLen);
}

// A stream cut inside its header: before the signature is whole it is no
// encrypted file; from there on it is damaged, with the right code or a
// wrong one, as the missing bytes of the check block cannot say which, and
// nothing is written.
TEST_P(EncryptedFile, AStreamCutInsideItsCheckBlockIsDamagedNotAWrongCode) {
  const Bytes encrypted = encode(test_support::text_sample(40000));
  const std::array<uint8_t, 6> wrong = cipher_test::key_text_of("7;:^F");
  struct Cut {
    size_t at;
    cipher::DecodeResult verdict;
  };
  // The edges are 4 and 5, where the signature becomes whole, and 54 and 55, where the check block
  // does. At 55 and 56 the header passes with the right code, and the damage is found in the cut
  // container.
  const Cut cuts[] = {
      {0, cipher::DecodeResult::not_encrypted}, {4, cipher::DecodeResult::not_encrypted},
      {5, cipher::DecodeResult::damaged},       {6, cipher::DecodeResult::damaged},
      {7, cipher::DecodeResult::damaged},       {30, cipher::DecodeResult::damaged},
      {53, cipher::DecodeResult::damaged},      {54, cipher::DecodeResult::damaged},
      {55, cipher::DecodeResult::damaged},      {56, cipher::DecodeResult::damaged},
  };
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.at);
    const Bytes cut_short(encrypted.begin(), encrypted.begin() + static_cast<std::ptrdiff_t>(cut.at));
    FailingSink sink;
    EXPECT_EQ(decode(cut_short, sink), cut.verdict);
    EXPECT_EQ(sink.writes(), 0);
    // A fresh source, as the decode above has already consumed the other one.
    test_support::MemorySource source(cut_short);
    cipher::Decoder decoder(source, key_, wrong);
    const cipher::DecodeResult header = decoder.read_header();
    // With a header of 55 bytes, a cut at 54 stays damaged, while cuts at 55 and 56 give the wrong
    // code, since all 50 check bytes can then be compared.
    const cipher::DecodeResult with_wrong_code =
        cut.at < cipher::kHeaderLen ? cut.verdict : cipher::DecodeResult::wrong_code;  // a whole check block
    EXPECT_EQ(header, with_wrong_code) << "with a wrong code";
  }
}

// A source that gives one byte a read, as a pipe may: the header is read
// whole all the same, and a cut inside it is still damage.
TEST_P(EncryptedFile, AHeaderArrivingAByteAtATimeIsReadWhole) {
  struct Trickle final : compress::ByteSource {
    explicit Trickle(Bytes bytes) : bytes_(std::move(bytes)) {}
    // Returns 0 at the end of the bytes and otherwise 1, however large the buffer, so a reader
    // that took a short read for the end would fail here.
    long read(std::span<uint8_t> buf) override {
      if (at_ == bytes_.size() || buf.empty()) return 0;
      buf[0] = bytes_[at_++];
      return 1;
    }
    Bytes bytes_;
    size_t at_ = 0;
  };
  const Bytes encrypted = encode(test_support::text_sample(100));
  // 7 leaves two bytes of the check block and 54 all but its last one. Only the header is read, so
  // the full size gives ok without the container being expanded.
  const std::pair<size_t, cipher::DecodeResult> cases[] = {
      {encrypted.size(), cipher::DecodeResult::ok},
      {7, cipher::DecodeResult::damaged},
      {54, cipher::DecodeResult::damaged},
  };
  for (const auto& [size, verdict] : cases) {
    SCOPED_TRACE(size);
    Trickle source(Bytes(encrypted.begin(), encrypted.begin() + static_cast<std::ptrdiff_t>(size)));
    cipher::Decoder decoder(source, key_, offptr_);
    EXPECT_EQ(decoder.read_header(), verdict);
  }
}

TEST_P(EncryptedFile, ADamagedOrCutContainerIsReportedAfterTheWholeRecordsBeforeIt) {
  // Three full blocks and a last one of 500 bytes, so a cut can fall in a full record, in the
  // short one or in the end marker.
  const Bytes plain = test_support::text_sample(3 * 16384 + 500);
  const Bytes encrypted = encode(plain);
  // Starts with the bare header and stays below the full size, so at least one byte is missing
  // each time. The step of 211 spreads the cuts over the records without trying every length.
  for (size_t cut = cipher::kHeaderLen; cut < encrypted.size(); cut += 211) {
    SCOPED_TRACE(cut);
    FailingSink sink;
    ASSERT_EQ(decode(Bytes(encrypted.begin(), encrypted.begin() + static_cast<std::ptrdiff_t>(cut)), sink),
              cipher::DecodeResult::damaged);
    // Whole records only: full blocks, or all of them when only the end marker is missing.
    ASSERT_TRUE(sink.bytes().size() % 16384 == 0 || sink.bytes().size() == plain.size());
    // Compares only as many bytes as were written: they must be a prefix of the plain text, and
    // none at all passes too.
    ASSERT_TRUE(std::equal(sink.bytes().begin(), sink.bytes().end(), plain.begin()));
  }
  // Decoding ends at the container's end marker, so bytes after it do not change the verdict; the
  // modern format treats them as damage.
  Bytes followed = encrypted;
  followed.insert(followed.end(), {0x12, 0x34, 0x56});  // never read
  FailingSink sink;
  EXPECT_EQ(decode(followed, sink), cipher::DecodeResult::ok);
  EXPECT_EQ(sink.bytes(), plain);
}

TEST_P(EncryptedFile, FailedStreamsAreReportedAsSuch) {
  // Five blocks, so that the fourth read and the fourth write still take place in both directions.
  // With a shorter text the nth call might never come, and the result would be ok.
  const Bytes plain = test_support::text_sample(5 * 16384);
  const Bytes encrypted = encode(plain);
  for (int nth = 1; nth <= 4; ++nth) {
    SCOPED_TRACE(nth);
    FailingSource source(plain, nth);
    FailingSink sink;
    compress::CompressPipeline codec(compress::hash_tbl, GetParam(), 0);
    EXPECT_EQ(cipher::encode(source, sink, key_, offptr_, codec), cipher::EncodeResult::read_failed);
    FailingSink refusing(nth);
    test_support::MemorySource all(plain);
    // Each run has a pipeline of its own, so none continues after a failed one. The hash table is
    // not reset between them, as only the verdicts are compared here.
    compress::CompressPipeline codec2(compress::hash_tbl, GetParam(), 0);
    EXPECT_EQ(cipher::encode(all, refusing, key_, offptr_, codec2), cipher::EncodeResult::write_failed);

    FailingSource encrypted_source(encrypted, nth);
    FailingSink plain_sink;
    compress::ExpandPipeline expand(GetParam(), 0);
    EXPECT_EQ(cipher::decode(encrypted_source, plain_sink, key_, offptr_, expand), cipher::DecodeResult::read_failed);
    test_support::MemorySource whole(encrypted);
    FailingSink refusing_plain(nth);
    compress::ExpandPipeline expand2(GetParam(), 0);
    EXPECT_EQ(cipher::decode(whole, refusing_plain, key_, offptr_, expand2), cipher::DecodeResult::write_failed);
  }
}

INSTANTIATE_TEST_SUITE_P(Workers, EncryptedFile, ::testing::Values(0u, 3u),
                         [](const ::testing::TestParamInfo<unsigned>& param) {
                           // Any count other than 0 is named three_workers, so a further value in
                           // the list needs its own name: GoogleTest refuses duplicates within a
                           // suite.
                           return param.param == 0 ? std::string("in_caller") : std::string("three_workers");
                         });

}  // namespace

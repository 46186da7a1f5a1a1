// The modern format opened on a stage of its own: files of every shape
// decode to their plain text whatever the number of opening threads, a
// damaged or forged chunk anywhere ends the plain text before any of its
// bytes, exactly where opening in turn ends it, and failed reads are
// failed reads.
#include "pass/open_stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "compress/pipeline.h"
#include "tests/cipher/support/format_reference.h"
#include "tests/support/cpu_count.h"
#include "tests/support/low_limits.h"
#include "tests/support/memory_stream.h"
#include "tests/support/samples.h"
#include "tests/support/test_keys.h"

namespace {

using cipher::DecodeResult;
using cipher_test::Bytes;
namespace modern = cipher::modern;
constexpr size_t kSealed = modern::kChunkLen + modern::kSealLen;

class OpenStage : public ::testing::Test {
 protected:
  // The modern file of `plain`, without recovery data.
  Bytes encrypted(const Bytes& plain) {
    compress::reset_hash_table();
    const modern::FileKey key(keys_.material(), code_, modern::kLeast);
    test_support::MemorySource source(plain);
    test_support::MemorySink sink;
    compress::CompressPipeline codec(compress::hash_tbl, 2, 0);
    EXPECT_EQ(modern::encode(source, sink, key, codec), cipher::EncodeResult::ok);
    compress::reset_hash_table();
    return sink.bytes();
  }
  // Decodes `file` from `source`, its chunks opened on the stage with
  // `openers` threads (0: in turn, on the caller's thread).
  DecodeResult decode(compress::ByteSource& source, test_support::MemorySink& out, unsigned openers) {
    modern::Decoder decoder(source, keys_.material(), code_);
    const DecodeResult header = decoder.read_header();
    if (header != DecodeResult::ok) return header;
    compress::ExpandPipeline codec(2, 0);
    if (openers == 0) return decoder.expand(out, codec);
    pass::OpenStage stage(openers);
    return decoder.expand(out, codec, stage);
  }
  DecodeResult decode(const Bytes& file, test_support::MemorySink& out, unsigned openers) {
    test_support::MemorySource source(file);
    return decode(source, out, openers);
  }

  // Stored bytes whose container fills its last chunk exactly, so that the
  // final chunk is a whole one and only the read after it tells the file's
  // end.
  Bytes filling_its_last_chunk() {
    Bytes plain = test_support::random_sample(30 * modern::kChunkLen, 6);
    for (int tries = 0; tries < 8; ++tries) {  // random bytes are stored: a byte more or less is one in the container
      const size_t sealed = encrypted(plain).size() - modern::kHeaderLen;
      const size_t chunks = (sealed + kSealed - 1) / kSealed;
      const size_t over = (sealed - chunks * modern::kSealLen) % modern::kChunkLen;
      if (over == 0) break;
      if (over < modern::kChunkLen / 2) {
        plain.resize(plain.size() - over);
      } else {
        const Bytes more = test_support::random_sample(modern::kChunkLen - over, 7 + tries);
        plain.insert(plain.end(), more.begin(), more.end());
      }
    }
    return plain;
  }

  test_support::LowLimits low_limits_;
  test_support::TestKeys keys_ = test_support::seeded_keys(41, {0, 20});
  std::array<uint8_t, cipher::kCodeLen> code_{'7', ';', ':', '^', 'E'};
};

TEST_F(OpenStage, FilesOfEveryShapeDecodeInOrderWhateverTheCpusAndOpeningThreads) {
  const std::pair<const char*, Bytes> cases[] = {
      {"empty", {}},
      {"one chunk", test_support::text_sample(30000)},
      {"stored, many chunks", test_support::random_sample(3 * pass::OpenStage::kSlots * modern::kChunkLen + 77, 5)},
      {"text, many chunks", test_support::text_sample(5 << 20)},
      {"binary", test_support::binary_sample(2 << 20)},
      {"a whole final chunk", filling_its_last_chunk()},
  };
  for (const auto& [label, plain] : cases) {
    const Bytes file = encrypted(plain);
    for (const unsigned cpus : {8u, 3u, 2u, 1u}) {
      SCOPED_TRACE(std::string(label) + ", " + std::to_string(cpus) + " CPUs");
      const test_support::CpuCount count(cpus);
      test_support::MemorySink out;
      EXPECT_EQ(decode(file, out, pass::OpenStage::openers_for(compress::usable_cpus())), DecodeResult::ok);
      EXPECT_EQ(out.bytes(), plain);
    }
  }
  EXPECT_EQ((encrypted(cases[5].second).size() - modern::kHeaderLen) % kSealed, 0u);
  EXPECT_EQ(pass::OpenStage::openers_for(1), 1u);
  EXPECT_EQ(pass::OpenStage::openers_for(7), 2u);
  EXPECT_EQ(pass::OpenStage::openers_for(15), 3u);
}

// Stored blocks: the container holds the plain bytes in order, so chunk k
// holds none of the first k x kChunkLen - (record heads) plain bytes before
// it and the plain text written before a damaged chunk k is at most k
// chunks long.
TEST_F(OpenStage, ADamagedOrForgedChunkAnywhereEndsThePlainTextBeforeAnyOfItsBytes) {
  const Bytes plain = test_support::random_sample(40 * modern::kChunkLen, 9);
  const Bytes file = encrypted(plain);
  const Bytes other = encrypted(plain);  // the same plain text under another salt
  const size_t chunks = (file.size() - modern::kHeaderLen + kSealed - 1) / kSealed;
  ASSERT_GT(chunks, 40u);
  const auto chunk_at = [](size_t k) { return modern::kHeaderLen + k * kSealed; };
  struct Damage {
    std::string label;
    size_t first_bad;  // the first chunk that cannot open
    std::function<void(Bytes&)> apply;
  };
  const std::vector<Damage> damages = {
      {"a bit flipped in the first chunk", 0, [&](Bytes& f) { f[chunk_at(0) + 100] ^= 0x04; }},
      {"a bit flipped in the middle", 20, [&](Bytes& f) { f[chunk_at(20) + 5000] ^= 0x80; }},
      {"a seal changed", 21, [&](Bytes& f) { f[chunk_at(22) - 3] ^= 0x01; }},
      {"two chunks swapped", 17,
       [&](Bytes& f) {
         std::swap_ranges(f.begin() + static_cast<long>(chunk_at(17)), f.begin() + static_cast<long>(chunk_at(18)),
                          f.begin() + static_cast<long>(chunk_at(18)));
       }},
      {"a chunk dropped", 30,
       [&](Bytes& f) {
         f.erase(f.begin() + static_cast<long>(chunk_at(30)), f.begin() + static_cast<long>(chunk_at(31)));
       }},
      {"a chunk repeated", 26,
       [&](Bytes& f) {
         const Bytes again(f.begin() + static_cast<long>(chunk_at(25)), f.begin() + static_cast<long>(chunk_at(26)));
         f.insert(f.begin() + static_cast<long>(chunk_at(26)), again.begin(), again.end());
       }},
      {"a chunk from another file", 12,
       [&](Bytes& f) {
         std::copy(other.begin() + static_cast<long>(chunk_at(12)), other.begin() + static_cast<long>(chunk_at(13)),
                   f.begin() + static_cast<long>(chunk_at(12)));
       }},
      {"cut before the final chunk", chunks - 1, [&](Bytes& f) { f.resize(chunk_at(chunks - 1)); }},
      {"cut inside a chunk", 33, [&](Bytes& f) { f.resize(chunk_at(33) + 1000); }},
      {"a byte after the final chunk", chunks, [&](Bytes& f) { f.push_back(0); }},
  };
  for (const Damage& damage : damages) {
    Bytes damaged = file;
    damage.apply(damaged);
    test_support::MemorySink in_turn;
    ASSERT_EQ(decode(damaged, in_turn, 0), DecodeResult::damaged) << damage.label;
    for (const unsigned openers : {1u, 2u, 3u}) {
      SCOPED_TRACE(damage.label + ", " + std::to_string(openers) + " opening threads");
      test_support::MemorySink out;
      EXPECT_EQ(decode(damaged, out, openers), DecodeResult::damaged);
      EXPECT_EQ(out.bytes(), in_turn.bytes());
      EXPECT_LE(out.bytes().size(), damage.first_bad * modern::kChunkLen);
      EXPECT_TRUE(std::equal(out.bytes().begin(), out.bytes().end(), plain.begin()));
    }
  }
}

TEST_F(OpenStage, BytesAfterAWholeFinalChunkAreDamage) {
  const Bytes plain = filling_its_last_chunk();
  Bytes file = encrypted(plain);
  ASSERT_EQ((file.size() - modern::kHeaderLen) % kSealed, 0u);
  for (const size_t more : {size_t{1}, kSealed, kSealed + 5}) {
    Bytes longer = file;
    longer.resize(file.size() + more, 0);
    for (const unsigned openers : {0u, 1u, 3u}) {
      SCOPED_TRACE(std::to_string(more) + " bytes more, " + std::to_string(openers) + " opening threads");
      test_support::MemorySink out;
      EXPECT_EQ(decode(longer, out, openers), DecodeResult::damaged);
    }
  }
}

TEST_F(OpenStage, AFailedReadIsAFailedReadWhereverItFalls) {
  const Bytes plain = test_support::random_sample(20 * modern::kChunkLen, 3);
  const Bytes file = encrypted(plain);
  for (const int fail_on : {3, 9, 15}) {  // the header takes the first reads
    SCOPED_TRACE(fail_on);
    test_support::FailingSource source(file, fail_on);
    test_support::MemorySink out;
    EXPECT_EQ(decode(source, out, 2), DecodeResult::read_failed);
    EXPECT_TRUE(std::equal(out.bytes().begin(), out.bytes().end(), plain.begin()));
  }
}

}  // namespace

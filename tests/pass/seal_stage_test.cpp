// The modern format sealed on a stage of its own while the key is drawn:
// files that open whole whether the key comes before the first chunk or
// after the ring has filled, and encodes that fail while the key is drawn
// never leaving a file that opens.
#include "pass/seal_stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "compress/container.h"
#include "compress/pipeline.h"
#include "tests/cipher/support/format_reference.h"
#include "tests/support/memory_stream.h"
#include "tests/support/samples.h"
#include "tests/support/test_keys.h"

namespace {

using cipher::DecodeResult;
using cipher_test::Bytes;
namespace modern = cipher::modern;

// The container do_compress gives for `plain` from an empty table: the bytes
// the chunks seal.
Bytes container_of(const Bytes& plain) {
  compress::reset_hash_table();
  test_support::MemorySource source(plain);
  test_support::MemorySink sink;
  EXPECT_EQ(compress::do_compress(source, sink), compress::ContainerResult::ok);
  compress::reset_hash_table();
  return sink.bytes();
}

using test_support::FailingSink;
using test_support::FailingSource;

// Encodes through `source` under `key` (drawn in the background), sealing
// on the stage.
cipher::EncodeResult encode_with(const modern::FileKey& key, compress::ByteSource& source,
                                 compress::ByteSink& sink, unsigned workers) {
  compress::reset_hash_table();
  compress::CompressPipeline codec(compress::hash_tbl, workers, 0);
  pass::SealStage sealing(sink, key, nullptr);
  return modern::encode(source, sealing, codec);
}

class SealStage : public ::testing::TestWithParam<unsigned> {
 protected:
  void SetUp() override { compress::reset_hash_table(); }

  DecodeResult decode(const Bytes& file, test_support::MemorySink& out) {
    test_support::MemorySource source(file);
    compress::ExpandPipeline codec(GetParam(), 0);
    return modern::decode(source, out, keys_.material(), code_, codec);
  }

  test_support::TestKeys keys_ = test_support::seeded_keys(31, {0, 20});
  std::array<uint8_t, cipher::kCodeLen> code_{'7', ';', ':', '^', 'E'};
};

TEST_P(SealStage, AKeyDrawnWhileTheFirstBlocksCompressGivesFilesThatOpenWhole) {
  // Interactive limits, so that Argon2id is still running while the blocks
  // pile up: past kMostWaitingForKey the compressing waits for the key.
  const std::pair<const char*, Bytes> cases[] = {
      {"empty", {}},
      {"one chunk", test_support::text_sample(30000)},
      {"more than may wait for the key",
       test_support::random_sample(pass::kMostWaitingForKey + 3 * modern::kChunkLen + 5, 8)},
  };
  for (const auto& [label, plain] : cases) {
    SCOPED_TRACE(label);
    const modern::FileKey key(modern::FileKey::InBackground{}, keys_.material(), code_, modern::kInteractive);
    test_support::MemorySource source(plain);
    test_support::MemorySink sink;
    ASSERT_EQ(encode_with(key, source, sink, GetParam()), cipher::EncodeResult::ok);
    const size_t container = container_of(plain).size();
    const size_t chunks = std::max<size_t>(1, (container + modern::kChunkLen - 1) / modern::kChunkLen);
    EXPECT_EQ(sink.bytes().size(), modern::kHeaderLen + container + chunks * modern::kSealLen);
    test_support::MemorySink out;
    EXPECT_EQ(decode(sink.bytes(), out), DecodeResult::ok);
    EXPECT_EQ(out.bytes(), plain);
    // The writer's own key reads it back without deriving.
    test_support::MemorySource again(sink.bytes());
    test_support::MemorySink back;
    modern::Decoder decoder(again, key);
    compress::ExpandPipeline codec(GetParam(), 0);
    ASSERT_EQ(decoder.read_header(), DecodeResult::ok);
    EXPECT_EQ(decoder.expand(back, codec), DecodeResult::ok);
    EXPECT_EQ(back.bytes(), plain);
  }
}

TEST_P(SealStage, AnEncodeThatFailsWhileItsKeyIsDrawnNeverLeavesAFileThatOpens) {
  const Bytes plain = test_support::random_sample(40 * modern::kChunkLen, 4);
  {  // the first read fails: nothing at all is written
    const modern::FileKey key(modern::FileKey::InBackground{}, keys_.material(), code_, modern::kInteractive);
    FailingSource source(plain, 1);
    test_support::MemorySink sink;
    EXPECT_EQ(encode_with(key, source, sink, GetParam()), cipher::EncodeResult::read_failed);
    EXPECT_TRUE(sink.bytes().empty());
    EXPECT_TRUE(key.wait());
  }
  for (int fail_on : {3, 12}) {  // chunks handed to the sealing thread, the key still being drawn
    SCOPED_TRACE(fail_on);
    const modern::FileKey key(modern::FileKey::InBackground{}, keys_.material(), code_, modern::kInteractive);
    FailingSource source(plain, fail_on);
    test_support::MemorySink sink;
    EXPECT_EQ(encode_with(key, source, sink, GetParam()), cipher::EncodeResult::read_failed);
    test_support::MemorySink out;
    EXPECT_NE(decode(sink.bytes(), out), DecodeResult::ok);
  }
  {  // the header's write fails once the key is there
    const modern::FileKey key(modern::FileKey::InBackground{}, keys_.material(), code_, modern::kInteractive);
    test_support::MemorySource source(plain);
    FailingSink sink(1);
    EXPECT_EQ(encode_with(key, source, sink, GetParam()), cipher::EncodeResult::write_failed);
    EXPECT_TRUE(sink.bytes().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Workers, SealStage, ::testing::Values(0u, 2u));

}  // namespace

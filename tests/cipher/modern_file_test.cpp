// The modern encrypted file: round trips in one chunk and in several, at
// the chunk's edges; every kind of damage refused, with nothing written but
// the plain bytes of chunks that authenticated; a wrong code told apart from
// damage, and another copy's file damaged (its header check is keyed with
// the copy); the header's Argon2id limits bounded, none below the
// interactive ones outside tests; one Argon2id run for every file of a code
// and copy; version 1 files still read; a key whose memory cannot be had;
// the two formats told apart by their first bytes. The sealing on a stage
// of its own while the key is drawn is the pass's
// (tests/pass/seal_stage_test.cpp).
#include "cipher/modern_file.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "cipher/either_file.h"
#include "cipher/recovery_data.h"
#include "compress/container.h"
#include "tests/support/low_limits.h"
#include "tests/support/memory_stream.h"
#include "tests/cipher/support/format_reference.h"
#include "tests/support/samples.h"
#include "tests/support/test_keys.h"

namespace {

using cipher_test::Bytes;
using cipher::DecodeResult;
namespace modern = cipher::modern;

using CodeBytes = std::array<uint8_t, cipher::kCodeLen>;

// A file a decode must refuse, the code and copy it is decoded with, and
// the refusal expected.
struct RefusedDecode {
  std::string name;
  const Bytes& file;
  CodeBytes code;
  test_support::TestKeys keys;
  DecodeResult expected;
};
CodeBytes code_of(const char* text) {
  CodeBytes code{};
  std::copy_n(text, code.size(), code.begin());
  return code;
}

constexpr size_t kSealed = modern::kChunkLen + modern::kSealLen;  // a whole chunk in the file
// Where chunk k starts in a file.
constexpr size_t chunk_at(size_t k) { return modern::kHeaderLen + k * kSealed; }

Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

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

// The most a reader may write when only the first `chunks` chunks of the
// container authenticated: what those container bytes expand to.
Bytes expansion_of_chunks(const Bytes& plain, size_t chunks) {
  Bytes container = container_of(plain);
  container.resize(std::min(container.size(), chunks * modern::kChunkLen));
  test_support::MemorySource source(container);
  test_support::MemorySink sink;
  (void)compress::do_decompress(source, sink);  // cut short: the records before the cut
  return sink.bytes();
}

using test_support::FailingSink;
using test_support::FailingSource;

// Version 2's header fields (docs/FORMAT.md).
constexpr size_t kKdfAt = 9, kOpsAt = 10, kMemAt = 14, kFlagsAt = 18, kRecoveryAt = 19, kSaltAt = 22,
                 kStreamHeaderAt = 38, kKeyCheckAt = 62, kHeaderCheckAt = 78;
static_assert(kHeaderCheckAt + 16 == modern::kHeaderLen);

// Files are written with Argon2id's least limits, which the reader takes
// only while a test allows them (the limits hook).
class ModernFile : public ::testing::TestWithParam<unsigned> {
 protected:
  void SetUp() override { compress::reset_hash_table(); }

  test_support::LowLimits low_limits_;

  Bytes encode(const Bytes& plain, const CodeBytes& code, const test_support::TestKeys& keys,
               const modern::Params& params = modern::kLeast) {
    compress::reset_hash_table();
    test_support::MemorySource source(plain);
    test_support::MemorySink sink;
    compress::CompressPipeline codec(compress::hash_tbl, GetParam(), 0);
    EXPECT_EQ(modern::encode(source, sink, keys.material(), code, codec, params), cipher::EncodeResult::ok);
    return sink.bytes();
  }
  Bytes encode(const Bytes& plain) { return encode(plain, code_, keys_); }

  DecodeResult decode(const Bytes& file, test_support::MemorySink& out, const CodeBytes& code,
                      const test_support::TestKeys& keys) {
    test_support::MemorySource source(file);
    compress::ExpandPipeline codec(GetParam(), 0);
    return modern::decode(source, out, keys.material(), code, codec);
  }
  DecodeResult decode(const Bytes& file, test_support::MemorySink& out) { return decode(file, out, code_, keys_); }

  test_support::TestKeys keys_ = test_support::seeded_keys(31, {0, 20});
  CodeBytes code_ = code_of("7;:^E");
};

TEST_P(ModernFile, RoundTripsAndChunksTheContainerIn64KiBPieces) {
  struct Case {
    std::string name;
    Bytes plain;
    size_t chunks;  // 0: not fixed by the case
  };
  const Case cases[] = {
      {"empty", {}, 1},
      {"one byte", test_support::text_sample(1), 1},
      // Incompressible bytes give stored records: 4 length fields and the end
      // marker around 65526 bytes are exactly one chunk; one byte more is two.
      {"container one byte short of a chunk", test_support::random_sample(65525, 5), 1},
      {"container of exactly one chunk", test_support::random_sample(65526, 5), 1},
      {"one container byte more", test_support::random_sample(65527, 5), 2},
      {"plain text one byte short of a chunk", test_support::text_sample(modern::kChunkLen - 1), 0},
      {"plain text of a chunk", test_support::random_sample(modern::kChunkLen, 3), 2},
      {"plain text one byte more than a chunk", test_support::random_sample(modern::kChunkLen + 1, 3), 2},
      {"incompressible, several chunks", test_support::random_sample(300000, 9), 0},
      {"text, several chunks", test_support::text_sample(1 << 20), 0},
      {"binary", test_support::binary_sample(400000), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = encode(c.plain);
    const size_t container = container_of(c.plain).size();
    const size_t chunks = std::max<size_t>(1, (container + modern::kChunkLen - 1) / modern::kChunkLen);
    if (c.chunks != 0) {
      EXPECT_EQ(chunks, c.chunks);
    }
    EXPECT_EQ(file.size(), modern::kHeaderLen + container + chunks * modern::kSealLen);
    test_support::MemorySink out;
    EXPECT_EQ(decode(file, out), DecodeResult::ok);
    EXPECT_EQ(out.bytes(), c.plain);
  }
}

TEST_P(ModernFile, TwoFilesOfTheSamePlainTextAndCodeShareNothingButTheirFixedFields) {
  const Bytes plain = test_support::text_sample(1000);
  const Bytes a = encode(plain);
  const Bytes b = encode(plain);
  ASSERT_EQ(a.size(), b.size());
  // Signature, version, key derivation, limits, flags and recovery layout
  // agree; salt, stream header, key check, header check and everything
  // sealed differ.
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + kSaltAt, b.begin()));
  for (size_t at : {kSaltAt, kStreamHeaderAt, kKeyCheckAt, kHeaderCheckAt, modern::kHeaderLen}) {
    EXPECT_FALSE(std::equal(a.begin() + at, a.begin() + at + 16, b.begin() + at)) << "at " << at;
  }
}

TEST_P(ModernFile, WritesVersion2AtModerateLimitsByDefaultAndTheReaderUsesWhatTheHeaderSays) {
  const Bytes plain = test_support::text_sample(5000);
  test_support::MemorySource source(plain);
  test_support::MemorySink sink;
  compress::CompressPipeline codec(compress::hash_tbl, GetParam(), 0);
  ASSERT_EQ(modern::encode(source, sink, keys_.material(), code_, codec), cipher::EncodeResult::ok);
  const Bytes& file = sink.bytes();
  // Version 2, the run key derivation, 3 passes, 262144 KiB, no flags, no
  // recovery layout.
  EXPECT_EQ(Bytes(file.begin() + 8, file.begin() + kSaltAt),
            (Bytes{2, 1, 3, 0, 0, 0, 0x00, 0x00, 0x04, 0x00, 0, 0, 0, 0}));

  test_support::MemorySource in(file);
  modern::Decoder decoder(in, keys_.material(), code_);
  ASSERT_EQ(decoder.read_header(), DecodeResult::ok);
  EXPECT_EQ(decoder.params(), modern::kModerate);
  EXPECT_EQ(decoder.version(), modern::kVersion);
  test_support::MemorySink out;
  compress::ExpandPipeline expand(GetParam(), 0);
  EXPECT_EQ(decoder.expand(out, expand), DecodeResult::ok);
  EXPECT_EQ(out.bytes(), plain);
}

TEST_P(ModernFile, OneArgon2idRunServesEveryFileOfACodeCopyAndLimits) {
  const Bytes plain = test_support::text_sample(3000);
  const uint64_t before = modern::argon2id_runs();
  std::vector<Bytes> files;
  for (int k = 0; k < 4; ++k) files.push_back(encode(plain));
  for (const Bytes& file : files) {
    test_support::MemorySink out;
    EXPECT_EQ(decode(file, out), DecodeResult::ok);
    EXPECT_EQ(out.bytes(), plain);
  }
  EXPECT_EQ(modern::argon2id_runs() - before, 1u) << "four files written and read";
  EXPECT_NE(files[0], files[1]) << "each file has its own salt, and its own key";
  // Each of another code, another copy and other limits has a run of its own.
  (void)encode(plain, code_of("7;:^F"), keys_);
  (void)encode(plain, code_, test_support::seeded_keys(32, {0, 20}));
  (void)encode(plain, code_, keys_, modern::Params{1, 16});
  EXPECT_EQ(modern::argon2id_runs() - before, 4u);
  (void)encode(plain, code_of("7;:^F"), keys_);
  EXPECT_EQ(modern::argon2id_runs() - before, 4u) << "the run keys of all four are held";
  // Forgotten, the run key is drawn again.
  modern::forget_run_keys();
  (void)encode(plain);
  EXPECT_EQ(modern::argon2id_runs() - before, 5u);
}

// Text then random bytes: three chunks, two of them whole.
Bytes damage_sample() {
  return concat(test_support::text_sample(100000), test_support::random_sample(100000, 4));
}

TEST_P(ModernFile, AnyDamageIsRefusedAndOnlyAuthenticatedChunksAreEverWritten) {
  const Bytes plain = damage_sample();
  const Bytes file = encode(plain);
  const Bytes other = encode(plain);  // same plain text, code and copy
  ASSERT_EQ(file.size(), other.size());
  ASSERT_GT(file.size(), chunk_at(2));
  ASSERT_LT(file.size(), chunk_at(3));
  const size_t end = file.size();

  auto flip = [](size_t at, int bit) {
    return [=](Bytes& f) { f[at] ^= static_cast<uint8_t>(1 << bit); };
  };
  auto cut = [](size_t at) { return [=](Bytes& f) { f.resize(at); }; };
  auto chunk = [](const Bytes& f, size_t k) {
    return Bytes(f.begin() + chunk_at(k), f.begin() + std::min(f.size(), chunk_at(k + 1)));
  };
  struct Case {
    std::string name;
    std::function<void(Bytes&)> change;
    DecodeResult expected;
    size_t whole_chunks;  // chunks before the first changed byte
  };
  const Case cases[] = {
      {"signature bit", flip(1, 0), DecodeResult::not_encrypted, 0},
      {"version bit", flip(8, 1), DecodeResult::damaged, 0},
      {"read as version 1", [](Bytes& f) { f[8] = 1; }, DecodeResult::damaged, 0},
      {"key derivation bit", flip(kKdfAt, 1), DecodeResult::damaged, 0},
      {"passes bit", flip(kOpsAt, 1), DecodeResult::damaged, 0},
      {"memory bit within bounds", flip(kMemAt, 4), DecodeResult::damaged, 0},
      {"memory bit beyond bounds", flip(kMemAt + 3, 7), DecodeResult::damaged, 0},
      {"flags bit", flip(kFlagsAt, 0), DecodeResult::damaged, 0},
      {"recovery layout bit", flip(kRecoveryAt + 1, 3), DecodeResult::damaged, 0},
      {"salt bit", flip(kSaltAt + 3, 5), DecodeResult::damaged, 0},
      {"stream header bit", flip(kStreamHeaderAt + 2, 2), DecodeResult::damaged, 0},
      {"key check bit", flip(kKeyCheckAt + 1, 6), DecodeResult::damaged, 0},
      {"header check bit", flip(kHeaderCheckAt + 10, 7), DecodeResult::damaged, 0},
      {"first chunk, first byte", flip(chunk_at(0), 0), DecodeResult::damaged, 0},
      {"first chunk, middle", flip(chunk_at(0) + 30000, 4), DecodeResult::damaged, 0},
      {"first chunk, its tag", flip(chunk_at(1) - 1, 0), DecodeResult::damaged, 0},
      {"second chunk", flip(chunk_at(1) + 100, 3), DecodeResult::damaged, 1},
      {"final chunk", flip(chunk_at(2) + 10, 1), DecodeResult::damaged, 2},
      {"last byte", flip(end - 1, 7), DecodeResult::damaged, 2},
      {"cut to nothing", cut(0), DecodeResult::not_encrypted, 0},
      {"cut inside the signature", cut(5), DecodeResult::not_encrypted, 0},
      {"cut after the version", cut(9), DecodeResult::damaged, 0},
      {"cut inside the header", cut(50), DecodeResult::damaged, 0},
      {"cut to a version 1 header's length", cut(modern::kHeaderLenV1), DecodeResult::damaged, 0},
      {"cut after the header", cut(chunk_at(0)), DecodeResult::damaged, 0},
      {"cut inside the first chunk", cut(chunk_at(0) + 1000), DecodeResult::damaged, 0},
      {"cut at a chunk boundary", cut(chunk_at(1)), DecodeResult::damaged, 1},
      {"cut after the second chunk", cut(chunk_at(2)), DecodeResult::damaged, 2},
      {"cut inside the final chunk", cut(end - 100), DecodeResult::damaged, 2},
      {"last byte cut", cut(end - 1), DecodeResult::damaged, 2},
      {"first two chunks swapped",
       [&](Bytes& f) {
         const Bytes c0 = chunk(f, 0), c1 = chunk(f, 1);
         std::copy(c1.begin(), c1.end(), f.begin() + chunk_at(0));
         std::copy(c0.begin(), c0.end(), f.begin() + chunk_at(1));
       },
       DecodeResult::damaged, 0},
      {"second chunk dropped", [&](Bytes& f) { f.erase(f.begin() + chunk_at(1), f.begin() + chunk_at(2)); },
       DecodeResult::damaged, 1},
      {"first chunk repeated",
       [&](Bytes& f) {
         const Bytes c0 = chunk(f, 0);
         f.insert(f.begin() + chunk_at(1), c0.begin(), c0.end());
       },
       DecodeResult::damaged, 1},
      {"header from another file",
       [&](Bytes& f) { std::copy(other.begin(), other.begin() + modern::kHeaderLen, f.begin()); },
       DecodeResult::damaged, 0},
      {"second chunk from another file",
       [&](Bytes& f) { std::copy(other.begin() + chunk_at(1), other.begin() + chunk_at(2), f.begin() + chunk_at(1)); },
       DecodeResult::damaged, 1},
      {"one byte appended", [](Bytes& f) { f.push_back(0); }, DecodeResult::damaged, 3},
      {"final chunk appended again",
       [&](Bytes& f) {
         const Bytes last = chunk(f, 2);
         f.insert(f.end(), last.begin(), last.end());
       },
       DecodeResult::damaged, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes changed = file;
    c.change(changed);
    test_support::MemorySink out;
    EXPECT_EQ(decode(changed, out), c.expected);
    const Bytes& written = out.bytes();
    const Bytes allowed = expansion_of_chunks(plain, c.whole_chunks);
    EXPECT_LE(written.size(), allowed.size());
    EXPECT_TRUE(std::equal(written.begin(), written.end(), plain.begin()))
        << "wrote bytes that are not the plain text's";
  }
}

TEST_P(ModernFile, AWrongCodeIsToldApartFromDamageAndAnotherCopysFileIsDamagedBeforeAnythingIsWritten) {
  const Bytes file = encode(test_support::text_sample(70000));
  // These two codes give the same key number, and so the same compatible key
  // text; the modern key is drawn from the code itself.
  ASSERT_EQ(cipher::cnvert(code_of("ASjWh").data()) & 0xFFFF, cipher::cnvert(code_of("EYiP0").data()) & 0xFFFF);
  const Bytes twin = encode(test_support::text_sample(100), code_of("ASjWh"), keys_);
  const RefusedDecode cases[] = {
      {"another code", file, code_of("7;:^F"), keys_, DecodeResult::wrong_code},
      {"a code of the same key number", twin, code_of("EYiP0"), keys_, DecodeResult::wrong_code},
      // The header check takes the copy: another copy cannot tell its own
      // file from a damaged one.
      {"another copy", file, code_, test_support::seeded_keys(32, {0, 20}), DecodeResult::damaged},
      {"another copy's table, the same phrase",
       file, code_, [&] {
         test_support::TestKeys k = keys_;
         k.mutate[9999] ^= 1;
         return k;
       }(), DecodeResult::damaged},
  };
  for (const RefusedDecode& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t runs = modern::argon2id_runs();
    test_support::MemorySink out;
    EXPECT_EQ(decode(c.file, out, c.code, c.keys), c.expected);
    EXPECT_TRUE(out.bytes().empty());
    if (c.expected == DecodeResult::damaged) {
      EXPECT_EQ(modern::argon2id_runs(), runs) << "refused before any Argon2id run";
    }
  }
}

// The copy key of `keys`, as docs/FORMAT.md draws it.
std::array<uint8_t, 32> copy_key_of(const test_support::TestKeys& keys) {
  Bytes block(keys.check.begin(), keys.check.end());
  block.insert(block.end(), keys.mutate.begin(), keys.mutate.end());
  std::array<uint8_t, 32> key{};
  uint8_t personal[crypto_generichash_blake2b_PERSONALBYTES] = {};
  std::memcpy(personal, "QDM copy key", 12);
  crypto_generichash_blake2b_salt_personal(key.data(), key.size(), block.data(), block.size(), nullptr, 0,
                                           nullptr, personal);
  return key;
}

// A version 2 header's check made anew over its first 78 bytes: keyed with
// `copy_key` as the writer makes it, or without a key (version 1's way),
// as whoever edits a header without the copy can make it.
Bytes with_check(Bytes file, const std::array<uint8_t, 32>* copy_key) {
  uint8_t personal[crypto_generichash_blake2b_PERSONALBYTES] = {};
  std::memcpy(personal, copy_key != nullptr ? "QDM header mac" : "QDM header check", copy_key != nullptr ? 14 : 16);
  crypto_generichash_blake2b_salt_personal(&file[kHeaderCheckAt], 16, file.data(), kHeaderCheckAt,
                                           copy_key != nullptr ? copy_key->data() : nullptr,
                                           copy_key != nullptr ? copy_key->size() : 0, nullptr, personal);
  return file;
}

// A version 2 header with its fields rewritten and its check made anew with
// the copy, as only a holder of the copy can.
Bytes with_fields(Bytes file, const test_support::TestKeys& keys, uint8_t kdf, uint32_t ops, uint32_t mem_kib,
                  uint8_t flags = 0, uint8_t recovery = 0) {
  file[kKdfAt] = kdf;
  for (int i = 0; i < 4; ++i) {
    file[kOpsAt + i] = static_cast<uint8_t>(ops >> (8 * i));
    file[kMemAt + i] = static_cast<uint8_t>(mem_kib >> (8 * i));
  }
  file[kFlagsAt] = flags;
  file[kRecoveryAt] = recovery;
  const std::array<uint8_t, 32> copy_key = copy_key_of(keys);
  return with_check(std::move(file), &copy_key);
}

TEST_P(ModernFile, TheReaderRefusesLimitsOutsideItsBoundsAndUnknownFieldsAndRunsArgon2idWithThoseItIsGiven) {
  const Bytes file = encode(test_support::text_sample(3000));
  ASSERT_EQ(with_fields(file, keys_, 1, 1, 8), file);  // the check is made as the writer makes it
  struct Case {
    std::string name;
    uint8_t kdf;
    uint32_t ops;
    uint32_t mem_kib;
    uint8_t flags;
    uint8_t recovery;
    DecodeResult expected;
  };
  const Case cases[] = {
      {"another key derivation", 2, 1, 8, 0, 0, DecodeResult::damaged},
      {"the recovery flag without a layout", 1, 1, 8, 1, 0, DecodeResult::damaged},
      {"the recovery flag with data shards and no parity", 1, 1, 8, 1, 200, DecodeResult::damaged},
      {"an unknown flag", 1, 1, 8, 0x80, 0, DecodeResult::damaged},
      {"a recovery layout without its flag", 1, 1, 8, 0, 5, DecodeResult::damaged},
      {"no passes", 1, 0, 8, 0, 0, DecodeResult::damaged},
      {"too many passes", 1, 9, 8, 0, 0, DecodeResult::damaged},
      {"too little memory", 1, 1, 7, 0, 0, DecodeResult::damaged},
      {"more memory than sensitive", 1, 1, 1024 * 1024 + 1, 0, 0, DecodeResult::damaged},
      {"four gigabytes", 1, 1, 0xFFFFFFFF, 0, 0, DecodeResult::damaged},
      {"more passes within bounds", 1, 2, 8, 0, 0, DecodeResult::wrong_code},
      {"more memory within bounds", 1, 1, 16, 0, 0, DecodeResult::wrong_code},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::MemorySink out;
    EXPECT_EQ(decode(with_fields(file, keys_, c.kdf, c.ops, c.mem_kib, c.flags, c.recovery), out), c.expected);
    EXPECT_TRUE(out.bytes().empty());
  }
}

// What the either-format reader makes of `file`, and the plain bytes it
// gave.
DecodeResult read_either(const Bytes& file, const test_support::TestKeys& keys, const CodeBytes& code,
                         unsigned threads, test_support::MemorySink& out) {
  static const std::array<uint8_t, cipher::kKeyTextSize> no_text{};
  test_support::MemorySource source(file);
  const cipher::KeyMaterial material = keys.material();  // the decoder keeps a reference
  cipher::EitherDecoder decoder(source, material, {no_text, code});
  const DecodeResult header = decoder.read_header();
  if (header != DecodeResult::ok) return header;
  compress::ExpandPipeline codec(threads, 0);
  return decoder.expand(out, codec);
}

// The header's recovery flag and layout, which its check covers, must name
// the recovery data the file is read with: a flagged header on a bare
// stream, or a clear one inside recovery data, is damage.
TEST_P(ModernFile, TheRecoveryFlagNamesTheRecoveryDataTheFileIsReadWith) {
  const Bytes plain = test_support::text_sample(3000);
  const modern::FileKey key(keys_.material(), code_, modern::kLeast);
  compress::reset_hash_table();
  test_support::MemorySource source(plain);
  test_support::MemorySink wrapped;
  compress::CompressPipeline codec(compress::hash_tbl, GetParam(), 0);
  ASSERT_EQ(modern::encode(source, wrapped, key, codec, 5), cipher::EncodeResult::ok);
  const Bytes& flagged = wrapped.bytes();
  const cipher::recovery::Layout layout = cipher::recovery::layout_for_share(5);
  ASSERT_EQ(flagged[kFlagsAt], modern::kRecoveryFlag);
  ASSERT_EQ(Bytes(flagged.begin() + kRecoveryAt, flagged.begin() + kRecoveryAt + 3),
            (Bytes{static_cast<uint8_t>(layout.data), static_cast<uint8_t>(layout.parity),
                   static_cast<uint8_t>(layout.rows)}));

  const Bytes bare = encode(plain);
  ASSERT_EQ(bare[kFlagsAt], 0);
  const std::array<uint8_t, 32> copy_key = copy_key_of(keys_);
  Bytes bare_flagged = bare;
  bare_flagged[kFlagsAt] = modern::kRecoveryFlag;
  bare_flagged[kRecoveryAt] = 4;
  bare_flagged[kRecoveryAt + 1] = 2;
  bare_flagged[kRecoveryAt + 2] = 2;
  bare_flagged = with_check(std::move(bare_flagged), &copy_key);
  test_support::MemorySink unwrapped;
  cipher::recovery::RecoverySink sink(unwrapped, {4, 2, 2});
  ASSERT_TRUE(sink.write(bare) && sink.finish());

  struct Case {
    std::string name;
    Bytes file;
    DecodeResult expected;
  };
  const Case cases[] = {
      {"the flag and its recovery data", flagged, DecodeResult::ok},
      {"no flag and no recovery data", bare, DecodeResult::ok},
      {"the flag on a bare stream", bare_flagged, DecodeResult::damaged},
      {"recovery data around a header without the flag", unwrapped.bytes(), DecodeResult::damaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::MemorySink out;
    EXPECT_EQ(read_either(c.file, keys_, code_, GetParam(), out), c.expected);
    if (c.expected == DecodeResult::ok) {
      EXPECT_EQ(out.bytes(), plain);
    }
  }
}

TEST_P(ModernFile, AHeaderEditedWithItsCheckMadeWithoutTheCopyIsDamaged) {
  const Bytes file = encode(test_support::text_sample(3000));
  const uint64_t runs = modern::argon2id_runs();
  // The limits raised, the salt changed: each with the check recomputed the
  // way version 1 made it, without a key.
  Bytes raised = file;
  raised[kOpsAt] = 2;
  Bytes resalted = file;
  resalted[kSaltAt] ^= 0x40;
  for (const Bytes& edited : {raised, resalted, file}) {
    test_support::MemorySink out;
    EXPECT_EQ(decode(with_check(edited, nullptr), out), DecodeResult::damaged);
    EXPECT_TRUE(out.bytes().empty());
  }
  EXPECT_EQ(modern::argon2id_runs(), runs) << "refused before any Argon2id run";
}

TEST_P(ModernFile, LimitsBelowTheInteractiveOnesAreRefusedOutsideTests) {
  const Bytes file = encode(test_support::text_sample(3000));  // the least limits
  test_support::forbid_low_limits();                              // as the programs have it
  struct Case {
    std::string name;
    uint32_t ops;
    uint32_t mem_kib;
    DecodeResult expected;
  };
  const Case cases[] = {
      {"the least", 1, 8, DecodeResult::damaged},
      {"interactive memory, one pass", 1, 64 * 1024, DecodeResult::damaged},
      {"interactive passes, less memory", 2, 64 * 1024 - 1, DecodeResult::damaged},
      // Accepted, and Argon2id runs: the key check then says the key is
      // not this one's.
      {"interactive", 2, 64 * 1024, DecodeResult::wrong_code},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::MemorySink out;
    EXPECT_EQ(decode(with_fields(file, keys_, 1, c.ops, c.mem_kib), out), c.expected);
    EXPECT_TRUE(out.bytes().empty());
  }
}

TEST_P(ModernFile, FailedStreamsAreReportedAsSuch) {
  const Bytes plain = damage_sample();
  const Bytes file = encode(plain);
  for (int fail_on : {1, 2, 4}) {  // the header's read, the first chunk's, the final one's
    SCOPED_TRACE(fail_on);
    FailingSource source(file, fail_on);
    test_support::MemorySink out;
    compress::ExpandPipeline codec(GetParam(), 0);
    EXPECT_EQ(modern::decode(source, out, keys_.material(), code_, codec), DecodeResult::read_failed);
  }
  for (int fail_on : {1, 2, 4}) {  // the header's write, the first chunk's, the final one's
    SCOPED_TRACE(fail_on);
    test_support::MemorySource source(plain);
    FailingSink sink(fail_on);
    compress::CompressPipeline codec(compress::hash_tbl, GetParam(), 0);
    EXPECT_EQ(modern::encode(source, sink, keys_.material(), code_, codec, modern::kLeast),
              cipher::EncodeResult::write_failed);
  }
  {
    FailingSource source(plain, 2);
    test_support::MemorySink sink;
    compress::CompressPipeline codec(compress::hash_tbl, GetParam(), 0);
    EXPECT_EQ(modern::encode(source, sink, keys_.material(), code_, codec, modern::kLeast),
              cipher::EncodeResult::read_failed);
  }
  {
    test_support::MemorySource source(file);
    FailingSink out(2);
    compress::ExpandPipeline codec(GetParam(), 0);
    EXPECT_EQ(modern::decode(source, out, keys_.material(), code_, codec), DecodeResult::write_failed);
  }
}

// Encodes `plain` under `key` (drawn in the background) through `source`.
cipher::EncodeResult encode_with(const modern::FileKey& key, compress::ByteSource& source,
                                 compress::ByteSink& sink, unsigned workers) {
  compress::reset_hash_table();
  compress::CompressPipeline codec(compress::hash_tbl, workers, 0);
  return modern::encode(source, sink, key, codec);
}

// More memory than the machine can give Argon2id, for the key that cannot
// be drawn; not tried where the kernel would hand it out regardless.
bool memory_is_refused_past_the_machine() {
  std::FILE* f = std::fopen("/proc/sys/vm/overcommit_memory", "r");
  if (f == nullptr) return false;
  const int mode = std::fgetc(f);
  std::fclose(f);
  return mode == '0' || mode == '2';
}
constexpr modern::Params kBeyondTheMachine{1, 0xFFFFFFFFu};  // 4 TiB

TEST_P(ModernFile, AKeyWhoseMemoryCannotBeHadWritesNothingAndOpensNothing) {
  if (!memory_is_refused_past_the_machine()) GTEST_SKIP() << "this kernel hands out any amount of memory";
  const Bytes plain = test_support::text_sample(300000);
  const modern::FileKey key(modern::FileKey::InBackground{}, keys_.material(), code_, kBeyondTheMachine);
  EXPECT_FALSE(key.wait());
  test_support::MemorySource source(plain);
  test_support::MemorySink sink;
  EXPECT_EQ(encode_with(key, source, sink, GetParam()), cipher::EncodeResult::write_failed);
  EXPECT_TRUE(sink.bytes().empty());
  // Nor does it open a file: not even one of its own salt and limits.
  const Bytes file = encode(plain);
  test_support::MemorySource in(file);
  modern::Decoder decoder(in, key);
  EXPECT_EQ(decoder.read_header(), DecodeResult::wrong_code);
  // Drawn at once, or through encode()'s own key, it is a std::bad_alloc.
  EXPECT_THROW(modern::FileKey(keys_.material(), code_, kBeyondTheMachine), std::bad_alloc);
  test_support::MemorySource again(plain);
  test_support::MemorySink unused;
  compress::CompressPipeline codec(compress::hash_tbl, GetParam(), 0);
  EXPECT_THROW((void)modern::encode(again, unused, keys_.material(), code_, codec, kBeyondTheMachine),
               std::bad_alloc);
  EXPECT_TRUE(unused.bytes().empty());
}

TEST_P(ModernFile, ExpandWithoutAnAcceptedHeaderWritesNothing) {
  const Bytes file = encode(test_support::text_sample(3000));
  test_support::MemorySource source(file);
  modern::Decoder decoder(source, keys_.material(), code_);
  test_support::MemorySink out;
  compress::ExpandPipeline codec(GetParam(), 0);
  EXPECT_EQ(decoder.expand(out, codec), DecodeResult::damaged);
  EXPECT_TRUE(out.bytes().empty());
}

// The format as docs/FORMAT.md writes it down, built here from libsodium
// alone: the keys from a header's salt and limits, and chunks sealed with
// any tags, so that files the writer never makes can be tried.
namespace by_document {

using Personal = std::array<uint8_t, crypto_generichash_blake2b_PERSONALBYTES>;
Personal personal(const char* text) {
  Personal p{};
  std::copy_n(text, std::min(std::strlen(text), p.size()), p.begin());
  return p;
}

void blake2b(uint8_t* out, size_t out_len, const uint8_t* key, size_t key_len, const Bytes& in,
             const char* use) {
  const Personal p = personal(use);
  crypto_generichash_blake2b_salt_personal(out, out_len, in.data(), in.size(), key, key_len, nullptr,
                                           p.data());
}

struct Keys {
  std::array<uint8_t, 32> copy{};
  std::array<uint8_t, 32> stream{};
  std::array<uint8_t, 16> check{};
};

// The keys of a file of `version` from its salt and limits: version 2's
// file key from the run key (Argon2id with a salt drawn from the copy over
// the derivation's fields) and the file's salt, version 1's from Argon2id
// with the file's salt.
Keys derive(const test_support::TestKeys& keys, const CodeBytes& code, const uint8_t* salt,
            const modern::Params& params, uint8_t version = 2) {
  Bytes block(keys.check.begin(), keys.check.end());
  block.insert(block.end(), keys.mutate.begin(), keys.mutate.end());
  Keys out;
  std::array<uint8_t, 32> stretched{}, file_key{};
  blake2b(out.copy.data(), 32, nullptr, 0, block, "QDM copy key");
  std::array<uint8_t, 16> run_salt{};
  const uint8_t* argon_salt = salt;
  if (version == 2) {
    Bytes fields{1};
    for (uint32_t v : {params.opslimit, params.memlimit_kib}) {
      for (int i = 0; i < 4; ++i) fields.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    blake2b(run_salt.data(), 16, out.copy.data(), 32, fields, "QDM run salt");
    argon_salt = run_salt.data();
  }
  EXPECT_EQ(crypto_pwhash(stretched.data(), 32, reinterpret_cast<const char*>(code.data()), 5, argon_salt,
                          params.opslimit, size_t{params.memlimit_kib} * 1024, crypto_pwhash_ALG_ARGON2ID13),
            0);
  if (version == 2) {
    Bytes in(stretched.begin(), stretched.end());
    in.insert(in.end(), salt, salt + 16);
    blake2b(file_key.data(), 32, out.copy.data(), 32, in, "QDM file key 2");
  } else {
    blake2b(file_key.data(), 32, out.copy.data(), 32, Bytes(stretched.begin(), stretched.end()), "QDM file key");
  }
  blake2b(out.stream.data(), 32, file_key.data(), 32, {}, "QDM stream key");
  blake2b(out.check.data(), 16, file_key.data(), 32, {}, "QDM key check");
  return out;
}

struct Chunk {
  Bytes plain;
  uint8_t tag;
  bool header_as_ad = true;  // taken only by the first chunk
};

// Where the fields after the version lie in a header of `version`.
struct Places {
  size_t ops, mem, salt, stream_header, key_check, header_check, len;
};
Places places_of(uint8_t version) {
  if (version == 2) return {kOpsAt, kMemAt, kSaltAt, kStreamHeaderAt, kKeyCheckAt, kHeaderCheckAt, 94};
  return {9, 13, 17, 33, 57, 73, 89};
}

// A whole file of `version`: the header with a fresh salt and `params`,
// then `chunks` sealed in order.
Bytes file_of(const test_support::TestKeys& keys, const CodeBytes& code, const std::vector<Chunk>& chunks,
              uint8_t version = 2, const modern::Params& params = modern::kLeast) {
  const Places at = places_of(version);
  Bytes file(std::begin(modern::kSignature), std::end(modern::kSignature));
  file.resize(at.len);
  file[8] = version;
  if (version == 2) file[kKdfAt] = 1;
  for (int i = 0; i < 4; ++i) {
    file[at.ops + i] = static_cast<uint8_t>(params.opslimit >> (8 * i));
    file[at.mem + i] = static_cast<uint8_t>(params.memlimit_kib >> (8 * i));
  }
  randombytes_buf(&file[at.salt], 16);
  const Keys k = derive(keys, code, &file[at.salt], params, version);
  crypto_secretstream_xchacha20poly1305_state state;
  crypto_secretstream_xchacha20poly1305_init_push(&state, &file[at.stream_header], k.stream.data());
  std::copy(k.check.begin(), k.check.end(), &file[at.key_check]);
  const Bytes checked(file.begin(), file.begin() + static_cast<long>(at.header_check));
  if (version == 2) {
    blake2b(&file[at.header_check], 16, k.copy.data(), 32, checked, "QDM header mac");
  } else {
    blake2b(&file[at.header_check], 16, nullptr, 0, checked, "QDM header check");
  }
  const Bytes header = file;
  for (size_t i = 0; i < chunks.size(); ++i) {
    const Chunk& c = chunks[i];
    const bool ad = i == 0 && c.header_as_ad;
    Bytes sealed(c.plain.size() + modern::kSealLen);
    crypto_secretstream_xchacha20poly1305_push(&state, sealed.data(), nullptr, c.plain.data(), c.plain.size(),
                                               ad ? header.data() : nullptr, ad ? header.size() : 0, c.tag);
    file.insert(file.end(), sealed.begin(), sealed.end());
  }
  return file;
}

// The file of version 1 or 2 the writer would make of `plain`: its
// container cut into chunks, the last final.
Bytes file_of_plain(const test_support::TestKeys& keys, const CodeBytes& code, const Bytes& plain,
                    uint8_t version, const modern::Params& params = modern::kLeast) {
  const Bytes container = container_of(plain);
  std::vector<Chunk> chunks;
  for (size_t from = 0; from < container.size(); from += modern::kChunkLen) {
    const size_t to = std::min(container.size(), from + modern::kChunkLen);
    chunks.push_back({Bytes(container.begin() + static_cast<long>(from), container.begin() + static_cast<long>(to)),
                      to == container.size() ? uint8_t{crypto_secretstream_xchacha20poly1305_TAG_FINAL}
                                             : uint8_t{crypto_secretstream_xchacha20poly1305_TAG_MESSAGE}});
  }
  return file_of(keys, code, chunks, version, params);
}

// Opens every chunk of a file the writer made; the container and the tags.
std::pair<Bytes, Bytes> open(const Bytes& file, const test_support::TestKeys& keys, const CodeBytes& code) {
  const modern::Params params{1, 8};
  const Keys k = derive(keys, code, &file[kSaltAt], params);
  EXPECT_TRUE(std::equal(k.check.begin(), k.check.end(), file.begin() + kKeyCheckAt));
  std::array<uint8_t, 16> header_check{};
  blake2b(header_check.data(), 16, k.copy.data(), 32, Bytes(file.begin(), file.begin() + kHeaderCheckAt),
          "QDM header mac");
  EXPECT_TRUE(std::equal(header_check.begin(), header_check.end(), file.begin() + kHeaderCheckAt));
  crypto_secretstream_xchacha20poly1305_state state;
  EXPECT_EQ(crypto_secretstream_xchacha20poly1305_init_pull(&state, &file[kStreamHeaderAt], k.stream.data()), 0);
  Bytes container, tags;
  for (size_t at = modern::kHeaderLen; at < file.size(); at += kSealed) {
    const size_t len = std::min(kSealed, file.size() - at);
    Bytes plain(len);
    unsigned long long got = 0;
    uint8_t tag = 0xFF;
    const bool first = at == modern::kHeaderLen;
    EXPECT_EQ(crypto_secretstream_xchacha20poly1305_pull(&state, plain.data(), &got, &tag, &file[at], len,
                                                         first ? file.data() : nullptr,
                                                         first ? modern::kHeaderLen : 0),
              0);
    container.insert(container.end(), plain.begin(), plain.begin() + static_cast<long>(got));
    tags.push_back(tag);
  }
  return {container, tags};
}

}  // namespace by_document

TEST_P(ModernFile, TheWriterKeepsToTheDocumentedKeysChunksAndTags) {
  const Bytes plain = damage_sample();
  const Bytes file = encode(plain);
  const auto [container, tags] = by_document::open(file, keys_, code_);
  EXPECT_EQ(container, container_of(plain));
  EXPECT_EQ(tags, (Bytes{crypto_secretstream_xchacha20poly1305_TAG_MESSAGE,
                         crypto_secretstream_xchacha20poly1305_TAG_MESSAGE,
                         crypto_secretstream_xchacha20poly1305_TAG_FINAL}));
}

TEST_P(ModernFile, OnlyWholeMessageChunksAndOneFinalChunkEndingWithTheContainerAreAccepted) {
  constexpr uint8_t kMessage = crypto_secretstream_xchacha20poly1305_TAG_MESSAGE;
  constexpr uint8_t kFinal = crypto_secretstream_xchacha20poly1305_TAG_FINAL;
  constexpr uint8_t kPush = crypto_secretstream_xchacha20poly1305_TAG_PUSH;
  const Bytes small_plain = test_support::text_sample(1000);
  const Bytes small = container_of(small_plain);
  const Bytes whole_plain = test_support::random_sample(65526, 5);
  const Bytes whole = container_of(whole_plain);  // exactly one chunk
  ASSERT_EQ(whole.size(), modern::kChunkLen);
  const Bytes head(small.begin(), small.begin() + 10), rest(small.begin() + 10, small.end());
  const Bytes long_plain = damage_sample();
  const Bytes long_container = container_of(long_plain);
  auto piece = [&](size_t k) {
    const size_t from = k * modern::kChunkLen;
    return Bytes(long_container.begin() + from,
                 long_container.begin() + std::min(long_container.size(), from + modern::kChunkLen));
  };
  using by_document::Chunk;
  struct Case {
    std::string name;
    std::vector<Chunk> chunks;
    DecodeResult expected;
    const Bytes& plain;  // what an accepted file gives
    Bytes after{};       // bytes after the last chunk
  };
  const Case cases[] = {
      {"the container in one final chunk", {{small, kFinal}}, DecodeResult::ok, small_plain},
      {"a whole final chunk", {{whole, kFinal}}, DecodeResult::ok, whole_plain},
      {"no final chunk", {{small, kMessage}}, DecodeResult::damaged, small_plain},
      {"a whole chunk and no final one", {{whole, kMessage}}, DecodeResult::damaged, whole_plain},
      {"an empty final chunk after the end marker", {{whole, kMessage}, {{}, kFinal}}, DecodeResult::damaged,
       whole_plain},
      {"a short chunk before the final one", {{head, kMessage}, {rest, kFinal}}, DecodeResult::damaged,
       small_plain},
      {"three chunks", {{piece(0), kMessage}, {piece(1), kMessage}, {piece(2), kFinal}}, DecodeResult::ok,
       long_plain},
      {"another tag", {{piece(0), kMessage}, {piece(1), kPush}, {piece(2), kFinal}}, DecodeResult::damaged,
       long_plain},
      {"a chunk after the final one", {{small, kFinal}, {{}, kFinal}}, DecodeResult::damaged, small_plain},
      {"a byte after a whole final chunk", {{whole, kFinal}}, DecodeResult::damaged, whole_plain, {0}},
      {"bytes after the end marker", {{concat(small, {0}), kFinal}}, DecodeResult::damaged, small_plain},
      {"the header not bound to the first chunk", {{small, kFinal, false}}, DecodeResult::damaged, small_plain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::MemorySink out;
    EXPECT_EQ(decode(concat(by_document::file_of(keys_, code_, c.chunks), c.after), out), c.expected);
    if (c.expected == DecodeResult::ok) {
      EXPECT_EQ(out.bytes(), c.plain);
    } else {
      EXPECT_TRUE(std::equal(out.bytes().begin(), out.bytes().end(), c.plain.begin()));
    }
  }
}

TEST_P(ModernFile, Version1FilesStillDecodeAtEveryEdgeAndTheirDamageIsRefused) {
  struct Case {
    std::string name;
    Bytes plain;
  };
  const Case cases[] = {
      {"empty", {}},
      {"one byte", test_support::text_sample(1)},
      {"container one byte short of a chunk", test_support::random_sample(65525, 5)},
      {"container of exactly one chunk", test_support::random_sample(65526, 5)},
      {"one container byte more", test_support::random_sample(65527, 5)},
      {"several chunks", damage_sample()},
  };
  const uint64_t runs = modern::argon2id_runs();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = by_document::file_of_plain(keys_, code_, c.plain, 1);
    test_support::MemorySource source(file);
    modern::Decoder decoder(source, keys_.material(), code_);
    ASSERT_EQ(decoder.read_header(), DecodeResult::ok);
    EXPECT_EQ(decoder.version(), modern::kVersion1);
    test_support::MemorySink out;
    compress::ExpandPipeline codec(GetParam(), 0);
    EXPECT_EQ(decoder.expand(out, codec), DecodeResult::ok);
    EXPECT_EQ(out.bytes(), c.plain);
  }
  // The reader stretches the code for each version 1 file, with the file's
  // salt (the files were made here with libsodium alone).
  EXPECT_EQ(modern::argon2id_runs() - runs, std::size(cases));

  const Bytes file = by_document::file_of_plain(keys_, code_, damage_sample(), 1);
  Bytes flipped = file;
  flipped[20] ^= 1;  // its salt: the unkeyed header check fails
  Bytes chunk_flipped = file;
  chunk_flipped[modern::kHeaderLenV1 + 70000] ^= 1;
  const RefusedDecode refusals[] = {
      {"a header bit", flipped, code_, keys_, DecodeResult::damaged},
      {"a second chunk bit", chunk_flipped, code_, keys_, DecodeResult::damaged},
      {"another code", file, code_of("7;:^F"), keys_, DecodeResult::wrong_code},
      {"another copy", file, code_, test_support::seeded_keys(32, {0, 20}), DecodeResult::wrong_code},
  };
  for (const RefusedDecode& r : refusals) {
    SCOPED_TRACE(r.name);
    test_support::MemorySink out;
    EXPECT_EQ(decode(r.file, out, r.code, r.keys), r.expected);
  }
}

TEST_P(ModernFile, Version1AtInteractiveLimitsIsReadAsTheProgramsReadItAndNotAboveItsOwnMost) {
  test_support::forbid_low_limits();
  const Bytes plain = test_support::text_sample(2000);
  const Bytes file = by_document::file_of_plain(keys_, code_, plain, 1, modern::kInteractive);
  test_support::MemorySink out;
  EXPECT_EQ(decode(file, out), DecodeResult::ok);
  EXPECT_EQ(out.bytes(), plain);
  // Its check takes no key: limits above 256 MiB, which no version 1 writer
  // used, are damage.
  Bytes raised = file;
  raised[13 + 2] = 0x08;  // 524288 KiB
  uint8_t personal[crypto_generichash_blake2b_PERSONALBYTES] = {};
  std::memcpy(personal, "QDM header check", 16);
  crypto_generichash_blake2b_salt_personal(&raised[73], 16, raised.data(), 73, nullptr, 0, nullptr, personal);
  test_support::MemorySink none;
  EXPECT_EQ(decode(raised, none), DecodeResult::damaged);
  EXPECT_TRUE(none.bytes().empty());
}

INSTANTIATE_TEST_SUITE_P(Workers, ModernFile, ::testing::Values(0u, 2u));

TEST(FileFormat, EachFormatIsKnownByItsOwnSignatureAndNeverForTheOther) {
  const test_support::LowLimits low_limits;
  const test_support::TestKeys keys = test_support::seeded_keys(31, {0, 20});
  const Bytes plain = test_support::text_sample(2000);
  test_support::MemorySource compatible_in(plain);
  test_support::MemorySink compatible;
  compress::CompressPipeline codec(compress::hash_tbl, 0, 0);
  ASSERT_EQ(cipher::encode(compatible_in, compatible, keys.material(), cipher_test::key_text_of("7;:^E"), codec),
            cipher::EncodeResult::ok);
  test_support::MemorySource modern_in(plain);
  test_support::MemorySink modern_file;
  const CodeBytes code = code_of("7;:^E");
  ASSERT_EQ(modern::encode(modern_in, modern_file, keys.material(), code, codec, modern::kLeast),
            cipher::EncodeResult::ok);

  const Bytes modern_sig(std::begin(modern::kSignature), std::end(modern::kSignature));
  struct Case {
    std::string name;
    Bytes first;
    cipher::FileFormat expected;
  };
  const Case cases[] = {
      {"compatible file", compatible.bytes(), cipher::FileFormat::compatible},
      {"compatible signature alone", Bytes{0x3A, 0x2D, 0x28, 0x1A, 0x40}, cipher::FileFormat::compatible},
      {"compatible signature cut", Bytes{0x3A, 0x2D, 0x28, 0x1A}, cipher::FileFormat::neither},
      {"modern file", modern_file.bytes(), cipher::FileFormat::modern},
      {"modern signature alone", modern_sig, cipher::FileFormat::modern},
      {"modern signature cut", Bytes(modern_sig.begin(), modern_sig.end() - 1), cipher::FileFormat::neither},
      {"modern signature, last byte changed", concat(Bytes(modern_sig.begin(), modern_sig.end() - 1), {0x0B}),
       cipher::FileFormat::neither},
      {"plain text", plain, cipher::FileFormat::neither},
      {"empty", {}, cipher::FileFormat::neither},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cipher::file_format(c.first), c.expected);
  }

  // Each reader refuses the other's file as not encrypted, writing nothing.
  compress::ExpandPipeline expand(0);
  test_support::MemorySource modern_as_compatible(modern_file.bytes());
  test_support::MemorySink out;
  EXPECT_EQ(cipher::decode(modern_as_compatible, out, keys.material(), cipher_test::key_text_of("7;:^E"), expand),
            DecodeResult::not_encrypted);
  test_support::MemorySource compatible_as_modern(compatible.bytes());
  EXPECT_EQ(modern::decode(compatible_as_modern, out, keys.material(), code, expand), DecodeResult::not_encrypted);
  EXPECT_TRUE(out.bytes().empty());
}

}  // namespace

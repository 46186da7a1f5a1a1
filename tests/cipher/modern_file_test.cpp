// The modern encrypted file: round trips in one chunk and in several; every
// kind of damage refused, with nothing written but the plain bytes of chunks
// that authenticated; a wrong code and another copy's file told apart from
// damage; the header's Argon2id limits bounded; a key whose memory cannot
// be had; the two formats told apart by their first bytes. The sealing on a
// stage of its own while the key is drawn is the pass's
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

#include "compress/container.h"
#include "tests/support/memory_stream.h"
#include "tests/cipher/support/format_reference.h"
#include "tests/support/samples.h"
#include "tests/support/test_keys.h"

namespace {

using cipher_test::Bytes;
using cipher::DecodeResult;
namespace modern = cipher::modern;

using CodeBytes = std::array<uint8_t, cipher::kCodeLen>;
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

class ModernFile : public ::testing::TestWithParam<unsigned> {
 protected:
  void SetUp() override { compress::reset_hash_table(); }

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
      {"container of exactly one chunk", test_support::random_sample(65526, 5), 1},
      {"one container byte more", test_support::random_sample(65527, 5), 2},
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
  // Signature, version and limits agree; salt, stream header, key check and
  // everything sealed differ.
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + 17, b.begin()));
  for (size_t at : {size_t{17}, size_t{33}, size_t{57}, size_t{73}, modern::kHeaderLen}) {
    EXPECT_FALSE(std::equal(a.begin() + at, a.begin() + at + 16, b.begin() + at)) << "at " << at;
  }
}

TEST_P(ModernFile, WritesInteractiveLimitsByDefaultAndTheReaderUsesWhatTheHeaderSays) {
  const Bytes plain = test_support::text_sample(5000);
  test_support::MemorySource source(plain);
  test_support::MemorySink sink;
  compress::CompressPipeline codec(compress::hash_tbl, GetParam(), 0);
  ASSERT_EQ(modern::encode(source, sink, keys_.material(), code_, codec), cipher::EncodeResult::ok);
  const Bytes& file = sink.bytes();
  EXPECT_EQ(Bytes(file.begin() + 8, file.begin() + 17),
            (Bytes{1, 2, 0, 0, 0, 0x00, 0x00, 0x01, 0x00}));  // version 1, 2 passes, 65536 KiB

  test_support::MemorySource in(file);
  modern::Decoder decoder(in, keys_.material(), code_);
  ASSERT_EQ(decoder.read_header(), DecodeResult::ok);
  EXPECT_EQ(decoder.params(), modern::kInteractive);
  test_support::MemorySink out;
  compress::ExpandPipeline expand(GetParam(), 0);
  EXPECT_EQ(decoder.expand(out, expand), DecodeResult::ok);
  EXPECT_EQ(out.bytes(), plain);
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
      {"passes bit", flip(9, 1), DecodeResult::damaged, 0},
      {"memory bit within bounds", flip(13, 4), DecodeResult::damaged, 0},
      {"memory bit beyond bounds", flip(16, 7), DecodeResult::damaged, 0},
      {"salt bit", flip(20, 5), DecodeResult::damaged, 0},
      {"stream header bit", flip(40, 2), DecodeResult::damaged, 0},
      {"key check bit", flip(60, 6), DecodeResult::damaged, 0},
      {"header check bit", flip(88, 7), DecodeResult::damaged, 0},
      {"first chunk, first byte", flip(chunk_at(0), 0), DecodeResult::damaged, 0},
      {"first chunk, middle", flip(chunk_at(0) + 30000, 4), DecodeResult::damaged, 0},
      {"first chunk, its tag", flip(chunk_at(1) - 1, 0), DecodeResult::damaged, 0},
      {"second chunk", flip(chunk_at(1) + 100, 3), DecodeResult::damaged, 1},
      {"final chunk", flip(chunk_at(2) + 10, 1), DecodeResult::damaged, 2},
      {"last byte", flip(end - 1, 7), DecodeResult::damaged, 2},
      {"cut to nothing", cut(0), DecodeResult::not_encrypted, 0},
      {"cut inside the signature", cut(5), DecodeResult::not_encrypted, 0},
      {"cut inside the header", cut(50), DecodeResult::damaged, 0},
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

TEST_P(ModernFile, AWrongCodeOrAnotherCopysFileIsToldApartFromDamageBeforeAnythingIsWritten) {
  const Bytes file = encode(test_support::text_sample(70000));
  // These two codes give the same key number, and so the same compatible key
  // text; the modern key is drawn from the code itself.
  ASSERT_EQ(cipher::cnvert(code_of("ASjWh").data()) & 0xFFFF, cipher::cnvert(code_of("EYiP0").data()) & 0xFFFF);
  const Bytes twin = encode(test_support::text_sample(100), code_of("ASjWh"), keys_);
  struct Case {
    std::string name;
    const Bytes& file;
    CodeBytes code;
    test_support::TestKeys keys;
  };
  const Case cases[] = {
      {"another code", file, code_of("7;:^F"), keys_},
      {"another copy", file, code_, test_support::seeded_keys(32, {0, 20})},
      {"another copy's table, the same phrase",
       file, code_, [&] {
         test_support::TestKeys k = keys_;
         k.mutate[9999] ^= 1;
         return k;
       }()},
      {"a code of the same key number", twin, code_of("EYiP0"), keys_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::MemorySink out;
    EXPECT_EQ(decode(c.file, out, c.code, c.keys), DecodeResult::wrong_code);
    EXPECT_TRUE(out.bytes().empty());
  }
}

// A header with its fields rewritten and its check made anew, as a crafted
// file has them.
Bytes with_fields(Bytes file, uint8_t version, uint32_t ops, uint32_t mem_kib) {
  file[8] = version;
  for (int i = 0; i < 4; ++i) {
    file[9 + i] = static_cast<uint8_t>(ops >> (8 * i));
    file[13 + i] = static_cast<uint8_t>(mem_kib >> (8 * i));
  }
  uint8_t personal[crypto_generichash_blake2b_PERSONALBYTES];
  std::memcpy(personal, "QDM header check", sizeof personal);
  crypto_generichash_blake2b_salt_personal(&file[73], 16, file.data(), 73, nullptr, 0, nullptr, personal);
  return file;
}

TEST_P(ModernFile, TheReaderRefusesLimitsOutsideItsBoundsAndRunsArgon2idWithThoseItIsGiven) {
  const Bytes file = encode(test_support::text_sample(3000));
  ASSERT_EQ(with_fields(file, 1, 1, 8), file);  // the check is made as the writer makes it
  struct Case {
    std::string name;
    uint8_t version;
    uint32_t ops;
    uint32_t mem_kib;
    DecodeResult expected;
  };
  const Case cases[] = {
      {"another version", 2, 1, 8, DecodeResult::damaged},
      {"no passes", 1, 0, 8, DecodeResult::damaged},
      {"too many passes", 1, 9, 8, DecodeResult::damaged},
      {"too little memory", 1, 1, 7, DecodeResult::damaged},
      {"too much memory", 1, 1, 256 * 1024 + 1, DecodeResult::damaged},
      {"four gigabytes", 1, 1, 0xFFFFFFFF, DecodeResult::damaged},
      {"more passes within bounds", 1, 2, 8, DecodeResult::wrong_code},
      {"more memory within bounds", 1, 1, 16, DecodeResult::wrong_code},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::MemorySink out;
    EXPECT_EQ(decode(with_fields(file, c.version, c.ops, c.mem_kib), out), c.expected);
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
  std::array<uint8_t, 32> stream{};
  std::array<uint8_t, 16> check{};
};

Keys derive(const test_support::TestKeys& keys, const CodeBytes& code, const uint8_t* salt,
            const modern::Params& params) {
  Bytes block(keys.check.begin(), keys.check.end());
  block.insert(block.end(), keys.mutate.begin(), keys.mutate.end());
  std::array<uint8_t, 32> copy_key{}, stretched{}, file_key{};
  blake2b(copy_key.data(), 32, nullptr, 0, block, "QDM copy key");
  EXPECT_EQ(crypto_pwhash(stretched.data(), 32, reinterpret_cast<const char*>(code.data()), 5, salt,
                          params.opslimit, size_t{params.memlimit_kib} * 1024, crypto_pwhash_ALG_ARGON2ID13),
            0);
  blake2b(file_key.data(), 32, copy_key.data(), 32, Bytes(stretched.begin(), stretched.end()), "QDM file key");
  Keys out;
  blake2b(out.stream.data(), 32, file_key.data(), 32, {}, "QDM stream key");
  blake2b(out.check.data(), 16, file_key.data(), 32, {}, "QDM key check");
  return out;
}

struct Chunk {
  Bytes plain;
  uint8_t tag;
  bool header_as_ad = true;  // taken only by the first chunk
};

// A whole file: the header with a fresh salt and the least limits, then
// `chunks` sealed in order.
Bytes file_of(const test_support::TestKeys& keys, const CodeBytes& code, const std::vector<Chunk>& chunks) {
  Bytes file(std::begin(modern::kSignature), std::end(modern::kSignature));
  file.resize(modern::kHeaderLen);
  file[8] = 1;
  file[9] = 1;   // one pass
  file[13] = 8;  // 8 KiB
  randombytes_buf(&file[17], 16);
  const Keys k = derive(keys, code, &file[17], modern::kLeast);
  crypto_secretstream_xchacha20poly1305_state state;
  crypto_secretstream_xchacha20poly1305_init_push(&state, &file[33], k.stream.data());
  std::copy(k.check.begin(), k.check.end(), &file[57]);
  blake2b(&file[73], 16, nullptr, 0, Bytes(file.begin(), file.begin() + 73), "QDM header check");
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

// Opens every chunk of a file the writer made; the container and the tags.
std::pair<Bytes, Bytes> open(const Bytes& file, const test_support::TestKeys& keys, const CodeBytes& code) {
  const modern::Params params{1, 8};
  const Keys k = derive(keys, code, &file[17], params);
  EXPECT_TRUE(std::equal(k.check.begin(), k.check.end(), file.begin() + 57));
  crypto_secretstream_xchacha20poly1305_state state;
  EXPECT_EQ(crypto_secretstream_xchacha20poly1305_init_pull(&state, &file[33], k.stream.data()), 0);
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

INSTANTIATE_TEST_SUITE_P(Workers, ModernFile, ::testing::Values(0u, 2u));

TEST(FileFormat, EachFormatIsKnownByItsOwnSignatureAndNeverForTheOther) {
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

// The encrypted file format: key number and key text, check block, signature
// test and the data transform, against the format's rules byte by byte.
#include "cipher/format.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/memory_stream.h"
#include "tests/cipher/support/format_reference.h"
#include "tests/support/samples.h"
#include "tests/support/test_keys.h"

namespace {

using cipher_test::Bytes;
using Text = std::array<uint8_t, 6>;

Text text(const char* digits) {
  Text t{};
  std::memcpy(t.data(), digits, std::strlen(digits));
  return t;
}

struct CnvertCase {
  std::array<uint8_t, 5> code;
  uint32_t value;  // the concatenated number modulo 2^32
};

TEST(Cnvert, ReadsTheConcatenatedDecimalTextInAWrappingThirtyTwoBitValue) {
  const CnvertCase cases[] = {
      {{1, 2, 3, 4, 5}, 12345u},
      {{9, 9, 9, 9, 9}, 99999u},                 // beyond 16 bits: key number 34463
      {{49, 50, 51, 52, 53}, 655547957u},        // "4950515253"
      {{65, 65, 65, 65, 65}, 2270689269u},       // 6565656565 wraps past 2^32
      {{255, 255, 255, 255, 255}, 1053886679u},  // the longest text, 15 digits
      {{100, 200, 1, 2, 3}, 100200123u},         // 3-digit and 1-digit bytes mixed
  };
  for (const CnvertCase& c : cases) {
    EXPECT_EQ(static_cast<uint32_t>(cipher::cnvert(c.code.data())), c.value)
        << int(c.code[0]) << "," << int(c.code[1]) << ",...";
  }
}

TEST(Cnvert, CodesEqualModulo65536GiveTheSameKeyText) {
  EXPECT_EQ(cipher_test::key_text_of("b.5cS"), text("18127"));
  EXPECT_EQ(cipher_test::key_text_of("bh'6G"), text("18127"));
  EXPECT_EQ(cipher_test::key_text_of("jNGmx"), text("0"));     // key number 0
  EXPECT_EQ(cipher_test::key_text_of("](i4!"), text("1"));     // one digit
  EXPECT_EQ(cipher_test::key_text_of(";-_$R"), text("3474"));  // four digits
}

TEST(KeyText, IsTheLowSixteenBitsInDecimalWithZerosAfterIt) {
  const std::pair<int32_t, const char*> cases[] = {
      {0, "0"}, {7, "7"}, {42, "42"}, {1234, "1234"}, {65535, "65535"},
      {0x00010005, "5"}, {-1, "65535"}, {static_cast<int32_t>(0x80000000u), "0"},
  };
  for (const auto& [key, digits] : cases) {
    Text offptr;
    offptr.fill(0xEE);  // whatever the buffer held before
    cipher::make_key_text(key, offptr);
    EXPECT_EQ(offptr, text(digits)) << key;
  }
}

class CheckBlock : public ::testing::Test {
 protected:
  test_support::TestKeys keys_ = test_support::seeded_keys(3);
};

TEST_F(CheckBlock, IsThePhraseCombinedWithTheKeyTextInTurn) {
  for (const char* digits : {"39517", "3474", "0"}) {
    const Text t = text(digits);
    uint8_t passwrd[51];
    cipher::load_phrase(keys_.check, passwrd);
    cipher::encipher_check_block(passwrd, t);
    for (size_t k = 0; k < 50; ++k) {
      ASSERT_EQ(passwrd[k], keys_.check[k] ^ t[k % 5]) << digits << " byte " << k;
    }
    if (std::strlen(digits) == 4) {  // T[4] is the terminating zero
      for (size_t k = 4; k < 50; k += 5) EXPECT_EQ(passwrd[k], keys_.check[k]);
    }
  }
}

TEST_F(CheckBlock, VerifiesWithTheRightKeyTextAndNotWithAWrongOne) {
  const Text right = text("39517");
  uint8_t block[51];
  cipher::load_phrase(keys_.check, block);
  cipher::encipher_check_block(block, right);
  uint8_t passwrd[51];
  cipher::load_phrase(keys_.check, passwrd);
  EXPECT_TRUE(cipher::verify_check_block(std::span(block, 50), keys_.check, right, passwrd));
  for (const char* wrong : {"39572", "39516", "3951", "0"}) {
    cipher::load_phrase(keys_.check, passwrd);
    EXPECT_FALSE(cipher::verify_check_block(std::span(block, 50), keys_.check, text(wrong), passwrd))
        << wrong;
  }
}

// A check block cut short by the end of the file: the missing positions keep
// the stored phrase's bytes and are deciphered like the rest.
TEST_F(CheckBlock, AShortBlockIsCompletedWithThePhraseAndDecipheredLikeTheRest) {
  const Text t = text("39517");
  uint8_t block[51];
  cipher::load_phrase(keys_.check, block);
  cipher::encipher_check_block(block, t);
  uint8_t passwrd[51];
  cipher::load_phrase(keys_.check, passwrd);
  EXPECT_FALSE(cipher::verify_check_block(std::span(block, 20), keys_.check, t, passwrd));
  for (size_t k = 0; k < 20; ++k) EXPECT_EQ(passwrd[k], keys_.check[k]);
  for (size_t k = 20; k < 50; ++k) EXPECT_EQ(passwrd[k], keys_.check[k] ^ t[k % 5]) << k;
  EXPECT_EQ(passwrd[50], 0);
}

// Regression: the phrase used to be copied and compared as a zero-terminated
// text, so with a zero byte at position p only the first p deciphered bytes
// were compared, and a wrong key text agreeing in T[0..p-1] passed.
TEST(CheckBlockMend, AWrongCodeSharingThePhrasesShortPrefixIsRefused) {
  struct Case {
    size_t zero_at;
    const char* right;
    const char* wrong;  // equal to `right` in the positions the old check compared
  };
  const Case cases[] = {{0, "39517", "12345"}, {3, "39517", "39572"}, {1, "7", "71"}};
  for (const Case& c : cases) {
    const test_support::TestKeys keys = test_support::seeded_keys(5, {c.zero_at});
    uint8_t block[51];
    cipher::load_phrase(keys.check, block);
    cipher::encipher_check_block(block, text(c.right));
    uint8_t passwrd[51];
    cipher::load_phrase(keys.check, passwrd);
    EXPECT_TRUE(cipher::verify_check_block(std::span(block, 50), keys.check, text(c.right), passwrd));
    cipher::load_phrase(keys.check, passwrd);
    EXPECT_FALSE(cipher::verify_check_block(std::span(block, 50), keys.check, text(c.wrong), passwrd))
        << "zero at " << c.zero_at << ", wrong " << c.wrong;
    // The old comparison stopped at the zero and would have let it pass.
    for (size_t k = 0; k < c.zero_at; ++k) ASSERT_EQ(text(c.right)[k], text(c.wrong)[k]);
    // Every position, those after the zero included, is stored in the block.
    for (size_t k = 0; k < 50; ++k) ASSERT_EQ(block[k], keys.check[k] ^ text(c.right)[k % 5]);
  }
}

TEST(SignatureTest, IsTrueExactlyWhenTheFirstFiveBytesAreTheSignature) {
  const std::pair<Bytes, bool> cases[] = {
      {{}, false},
      {{0x3A, 0x2D, 0x28, 0x1A}, false},                     // four bytes only
      {{0x3A, 0x2D, 0x28, 0x1A, 0x40}, true},
      {{0x3A, 0x2D, 0x28, 0x1A, 0x40, 0x00, 0x99}, true},    // anything may follow
      {{0x3A, 0x2D, 0x00, 0x1A, 0x40}, false},               // a zero among the five
      {{0x00, 0x2D, 0x28, 0x1A, 0x40}, false},
      {{0x3A, 0x2D, 0x28, 0x1A, 0x41}, false},
  };
  for (const auto& [bytes, expected] : cases) {
    uint8_t control[6];
    EXPECT_EQ(cipher::signature_test(bytes, control), expected) << bytes.size() << " bytes";
  }
}

TEST(HeaderIo, WritesTheSignatureAndCheckBlockAndReadsThemBack) {
  const test_support::TestKeys keys = test_support::seeded_keys(9, {0, 20});
  const Text t = text("4021");
  test_support::MemorySink sink;
  ASSERT_TRUE(cipher::write_header(sink, keys.check, t));
  const Bytes& header = sink.bytes();
  ASSERT_EQ(header.size(), cipher::kHeaderLen);
  EXPECT_EQ(Bytes(header.begin(), header.begin() + 5), (Bytes{0x3A, 0x2D, 0x28, 0x1A, 0x40}));
  for (size_t k = 0; k < 50; ++k) ASSERT_EQ(header[5 + k], keys.check[k] ^ t[k % 5]);

  const std::pair<Bytes, cipher::HeaderResult> cases[] = {
      {header, cipher::HeaderResult::ok},
      {Bytes(header.begin(), header.begin() + 4), cipher::HeaderResult::not_encrypted},
      {Bytes(header.begin(), header.begin() + 5), cipher::HeaderResult::damaged},
      {Bytes(header.begin(), header.begin() + 30), cipher::HeaderResult::damaged},
      {Bytes(header.begin(), header.begin() + 54), cipher::HeaderResult::damaged},
      {test_support::text_sample(80), cipher::HeaderResult::not_encrypted},
  };
  for (const auto& [bytes, expected] : cases) {
    test_support::MemorySource source(bytes);
    EXPECT_EQ(cipher::read_header(source, keys.check, t), expected) << bytes.size();
  }
  test_support::MemorySource source(header);
  EXPECT_EQ(cipher::read_header(source, keys.check, text("4022")), cipher::HeaderResult::wrong_code);
}

TEST(HeaderIo, AFailedReadIsReportedAsSuch) {
  struct FailingSource final : compress::ByteSource {
    long read(std::span<uint8_t>) override { return -1; }
  } source;
  const test_support::TestKeys keys = test_support::seeded_keys(9);
  EXPECT_EQ(cipher::read_header(source, keys.check, text("1")), cipher::HeaderResult::read_failed);
}

// The check block is the phrase combined with the key text. It is built in
// the work buffer, and nothing of it stays there once the header is written
// or a write of it has failed.
TEST(HeaderIo, WritingLeavesTheWorkBufferClearedWhetherTheWritesGoThroughOrNot) {
  const test_support::TestKeys keys = test_support::seeded_keys(9, {0, 20});
  const Text t = text("4021");
  Bytes block(50);
  for (size_t k = 0; k < 50; ++k) block[k] = static_cast<uint8_t>(keys.check[k] ^ t[k % 5]);
  // Takes `accepted` writes, then fails; keeps what it was given.
  struct Sink final : compress::ByteSink {
    explicit Sink(int accepted) : left(accepted) {}
    bool write(std::span<const uint8_t> bytes) override {
      given.emplace_back(bytes.begin(), bytes.end());
      return left-- > 0;
    }
    int left;
    std::vector<Bytes> given;
  };
  for (int accepted : {2, 1, 0}) {
    SCOPED_TRACE(accepted);
    Sink sink(accepted);
    std::array<uint8_t, cipher::kPhraseSize> passwrd;
    passwrd.fill(0xA5);
    EXPECT_EQ(cipher::write_header(sink, keys.check, t, passwrd), accepted == 2);
    EXPECT_EQ(passwrd, (std::array<uint8_t, cipher::kPhraseSize>{}));
    if (accepted > 0) {
      ASSERT_EQ(sink.given.size(), 2u);
      EXPECT_EQ(sink.given[1], block);
    }
  }
}

// Byte k of the data: D[k] ^ M[k mod 10000] ^ T[k mod 5], whatever the blocks.
TEST(Transform, CombinesEachByteWithTableAndKeyTextAcrossAnyBlockSizes) {
  const test_support::TestKeys keys = test_support::seeded_keys(13);
  const Bytes data = test_support::random_sample(35011, 1);
  for (const Text& t : {text("39517"), text("3474"), text("0")}) {
    Bytes expected(data.size());
    for (size_t k = 0; k < data.size(); ++k) {
      expected[k] = static_cast<uint8_t>(data[k] ^ keys.mutate[k % 10000] ^ t[k % 5]);
    }
    for (size_t block : {size_t{1}, size_t{7}, size_t{4096}, size_t{9999}, size_t{10001}, data.size()}) {
      Bytes out = data;
      cipher::Transform transform(keys.mutate, t);
      for (size_t at = 0; at < out.size(); at += block) {
        transform.apply(std::span(out).subspan(at, std::min(block, out.size() - at)));
      }
      ASSERT_EQ(out, expected) << "blocks of " << block;
    }
    EXPECT_EQ(expected[10000], data[10000] ^ keys.mutate[0] ^ t[0]);  // starts over
  }
}

TEST(Transform, AppliedTwiceGivesTheDataBack) {
  const test_support::TestKeys keys = test_support::seeded_keys(17);
  const Bytes data = test_support::text_sample(25000);
  Bytes out = data;
  cipher::Transform(keys.mutate, text("18127")).apply(out);
  EXPECT_NE(out, data);
  cipher::Transform(keys.mutate, text("18127")).apply(out);
  EXPECT_EQ(out, data);
}

}  // namespace

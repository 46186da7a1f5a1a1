// The checksum the roads verify their results with: CRC-32C and the length,
// the same in both of its forms and across any split of the stream.
#include "streams/checksum.h"

#include <gtest/gtest.h>

#include "tests/cipher/support/format_reference.h"
#include "tests/support/samples.h"

namespace {

// One bit at a time, straight from the polynomial.
uint32_t crc32c_by_bits(std::span<const uint8_t> bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : bytes) {
    crc ^= b;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
  }
  return ~crc;
}

TEST(Checksum, IsCrc32cOfTheWholeStreamHoweverItIsSplit) {
  const uint8_t check_text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  streams::Checksum standard;
  standard.update(check_text);
  EXPECT_EQ(standard.crc(), 0xE3069283u);  // the CRC-32C check value

  const cipher_test::Bytes data = test_support::random_sample(10007, 4);
  for (size_t split : {size_t{1}, size_t{3}, size_t{8}, size_t{4099}}) {
    streams::Checksum sum;
    for (size_t at = 0; at < data.size(); at += split) {
      sum.update(std::span(data).subspan(at, std::min(split, data.size() - at)));
    }
    EXPECT_EQ(sum.crc(), crc32c_by_bits(data)) << split;
    EXPECT_EQ(sum.length(), data.size());
  }
  EXPECT_EQ(~streams::crc32c_by_table(0xFFFFFFFFu, data), crc32c_by_bits(data));
}

// The processor's instruction, where Checksum::update uses it, and the
// tables agree at every alignment and length: the tails of 1-7 bytes, and
// the lanes of 4096 bytes folded side by side from 12288 bytes on.
TEST(Checksum, TheFastFormAgreesWithTheTablesAtEveryAlignmentAndLength) {
  const cipher_test::Bytes data = test_support::random_sample(70000, 9);
  for (size_t offset = 0; offset < 8; ++offset) {
    for (size_t length : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{63}, size_t{64},
                          size_t{65}, size_t{1000}, size_t{4096 + 3}, size_t{12287}, size_t{12288},
                          size_t{12289}, size_t{3 * 12288 + 5}, size_t{65536}, size_t{69990}}) {
      const std::span<const uint8_t> bytes = std::span(data).subspan(offset, length);
      streams::Checksum sum;
      sum.update(bytes);
      EXPECT_EQ(sum.crc(), ~streams::crc32c_by_table(0xFFFFFFFFu, bytes)) << offset << "+" << length;
      EXPECT_EQ(sum.crc(), crc32c_by_bits(bytes)) << offset << "+" << length;
    }
  }
}

TEST(Checksum, TellsStreamsApartByContentAndLength) {
  const cipher_test::Bytes data = test_support::text_sample(5000);
  streams::Checksum a;
  streams::Checksum b;
  a.update(data);
  b.update(data);
  EXPECT_TRUE(a == b);
  cipher_test::Bytes flipped = data;
  flipped[2500] ^= 0x01;
  streams::Checksum c;
  c.update(flipped);
  EXPECT_FALSE(a == c);
  streams::Checksum zeros_short;
  streams::Checksum zeros_long;
  zeros_short.update(cipher_test::Bytes(10, 0));
  zeros_long.update(cipher_test::Bytes(11, 0));
  EXPECT_FALSE(zeros_short == zeros_long);
}

}  // namespace

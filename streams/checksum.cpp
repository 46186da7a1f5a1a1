// CRC-32C (the reflected Castagnoli polynomial 0x82F63B78): the processor's
// CRC instruction where it has one, three lanes side by side, else tables
// eight bytes at a time.
#include "streams/checksum.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace streams {

namespace {

using Tables = std::array<std::array<uint32_t, 256>, 8>;

// tables[0] is the byte-wise table; tables[k][b] is the CRC of byte b
// followed by k zero bytes, so eight bytes are folded in with eight lookups.
constexpr Tables make_tables() {
  Tables t{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t c = b;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1u) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
    t[0][b] = c;
  }
  for (size_t k = 1; k < 8; ++k) {
    for (size_t b = 0; b < 256; ++b) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFFu];
  }
  return t;
}

constexpr Tables kTables = make_tables();

uint32_t fold_byte(uint32_t crc, uint8_t byte) {
  return (crc >> 8) ^ kTables[0][(crc ^ byte) & 0xFFu];
}

// Folds in eight bytes, read little-endian as the reflected CRC expects.
uint32_t fold_word(uint32_t crc, const uint8_t* p) {
  uint32_t lo = 0;
  uint32_t hi = 0;
  std::memcpy(&lo, p, 4);
  std::memcpy(&hi, p + 4, 4);
  lo ^= crc;
  return kTables[7][lo & 0xFFu] ^ kTables[6][(lo >> 8) & 0xFFu] ^
         kTables[5][(lo >> 16) & 0xFFu] ^ kTables[4][lo >> 24] ^ kTables[3][hi & 0xFFu] ^
         kTables[2][(hi >> 8) & 0xFFu] ^ kTables[1][(hi >> 16) & 0xFFu] ^ kTables[0][hi >> 24];
}

#if defined(__x86_64__)
// The register after `bits` zero bits are folded into it is a linear map of
// the register before, held as the images of its 32 bits.
using Shift = std::array<uint32_t, 32>;

constexpr uint32_t apply(const Shift& shift, uint32_t crc) {
  uint32_t out = 0;
  for (size_t bit = 0; bit < 32; ++bit) out ^= (crc >> bit & 1u) != 0 ? shift[bit] : 0;
  return out;
}

// The map for 2^doublings zero bits: one bit, squared `doublings` times.
constexpr Shift zero_bits_shift(int doublings) {
  Shift shift{};
  shift[0] = 0x82F63B78u;
  for (size_t bit = 1; bit < 32; ++bit) shift[bit] = 1u << (bit - 1);
  for (int k = 0; k < doublings; ++k) {
    Shift squared{};
    for (size_t bit = 0; bit < 32; ++bit) squared[bit] = apply(shift, shift[bit]);
    shift = squared;
  }
  return shift;
}

// Bytes in each of the three lanes folded side by side.
constexpr size_t kLane = 4096;
static_assert(kLane * 8 == size_t{1} << 15);

// The map for kLane zero bytes, a byte of the register at a time.
using ByteShift = std::array<std::array<uint32_t, 256>, 4>;
constexpr ByteShift make_lane_shift() {
  const Shift shift = zero_bits_shift(15);
  ByteShift t{};
  for (size_t k = 0; k < 4; ++k) {
    for (uint32_t b = 0; b < 256; ++b) t[k][b] = apply(shift, b << (8 * k));
  }
  return t;
}

constexpr ByteShift kLaneShift = make_lane_shift();

// The register `crc` followed by kLane zero bytes.
uint32_t past_a_lane(uint32_t crc) {
  return kLaneShift[0][crc & 0xFFu] ^ kLaneShift[1][(crc >> 8) & 0xFFu] ^
         kLaneShift[2][(crc >> 16) & 0xFFu] ^ kLaneShift[3][crc >> 24];
}

uint64_t load_word(const uint8_t* p) {
  uint64_t word = 0;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// The instruction takes a cycle per word but gives its result three later:
// three lanes of kLane bytes are folded side by side, the second and third
// from a zero register, and joined as the register of the whole is (the
// first carried past two lanes of zeros, the second past one).
__attribute__((target("sse4.2"))) uint32_t crc32c_by_instruction(uint32_t crc,
                                                                  std::span<const uint8_t> bytes) {
  const uint8_t* p = bytes.data();
  size_t n = bytes.size();
  for (; n >= 3 * kLane; n -= 3 * kLane, p += 3 * kLane) {
    uint64_t a = crc;
    uint64_t b = 0;
    uint64_t c = 0;
    for (size_t i = 0; i < kLane; i += 8) {
      a = _mm_crc32_u64(a, load_word(p + i));
      b = _mm_crc32_u64(b, load_word(p + kLane + i));
      c = _mm_crc32_u64(c, load_word(p + 2 * kLane + i));
    }
    crc = past_a_lane(past_a_lane(static_cast<uint32_t>(a)) ^ static_cast<uint32_t>(b)) ^
          static_cast<uint32_t>(c);
  }
  uint64_t wide = crc;
  for (; n >= 8; n -= 8, p += 8) wide = _mm_crc32_u64(wide, load_word(p));
  auto narrow = static_cast<uint32_t>(wide);
  for (; n > 0; --n, ++p) narrow = _mm_crc32_u8(narrow, *p);
  return narrow;
}

const bool kHasCrcInstruction = __builtin_cpu_supports("sse4.2");
#endif

}  // namespace

uint32_t crc32c_by_table(uint32_t crc, std::span<const uint8_t> bytes) {
  static_assert(std::endian::native == std::endian::little, "the word fold reads little-endian");
  const uint8_t* p = bytes.data();
  size_t n = bytes.size();
  for (; n >= 8; n -= 8, p += 8) crc = fold_word(crc, p);
  for (; n > 0; --n, ++p) crc = fold_byte(crc, *p);
  return crc;
}

void Checksum::update(std::span<const uint8_t> bytes) {
#if defined(__x86_64__)
  crc_ = kHasCrcInstruction ? crc32c_by_instruction(crc_, bytes) : crc32c_by_table(crc_, bytes);
#else
  crc_ = crc32c_by_table(crc_, bytes);
#endif
  length_ += bytes.size();
}

}  // namespace streams

// Sample data for the tests, fuzzers and benchmarks, and the one seeded
// generator they all draw from: the same bytes for the same seed on every
// run and every machine. Header-only, without GoogleTest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

namespace test_support {

// xorshift32: small, fast and fully defined here, so that data made from a
// seed never changes with the standard library. Meets the standard's
// uniform random bit generator requirements (std::shuffle, distributions).
class Random {
 public:
  using result_type = uint32_t;

  // Seed 0 (which xorshift would never leave) stands for a fixed other seed.
  explicit Random(uint32_t seed) : state_(seed == 0 ? 0x9E3779B9u : seed) {}

  // The next 32 random bits; never 0.
  result_type operator()() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  // A random byte: the top 8 bits of the next value.
  uint8_t byte() { return static_cast<uint8_t>((*this)() >> 24); }
  // A value in [0, n), n > 0.
  uint32_t below(uint32_t n) { return (*this)() % n; }

  static constexpr result_type min() { return 1; }
  static constexpr result_type max() { return std::numeric_limits<result_type>::max(); }

 private:
  uint32_t state_;
};

using SampleBytes = std::vector<uint8_t>;

// `size` random bytes: incompressible.
inline SampleBytes random_sample(size_t size, uint32_t seed) {
  SampleBytes out(size);
  Random random(seed);
  for (uint8_t& b : out) b = random.byte();
  return out;
}

// English-like text of `size` bytes: words from a small vocabulary, spaces,
// and a line end once a line passes 64 characters. Compresses well.
inline SampleBytes text_sample(size_t size, uint32_t seed = 7) {
  static const char* const kWords[] = {
      "the",   "file",   "is",     "encrypted", "with",  "a",      "code",    "and",
      "table", "before", "it",     "leaves",    "disk",  "letter", "report",  "quarterly",
      "of",    "sales",  "north",  "region",    "total", "units",  "shipped", "returned"};
  SampleBytes out;
  out.reserve(size);
  Random random(seed);
  size_t column = 0;
  while (out.size() < size) {
    const char* word = kWords[random() % std::size(kWords)];
    for (const char* c = word; *c != 0 && out.size() < size; ++c) out.push_back(static_cast<uint8_t>(*c));
    column += std::strlen(word) + 1;
    if (out.size() < size) out.push_back(column > 64 ? '\n' : ' ');
    if (column > 64) column = 0;
  }
  return out;
}

// An executable-like mix of `size` bytes: stretches of zero padding, of
// counting tables, of random code and of one repeated instruction pattern.
inline SampleBytes binary_sample(size_t size, uint32_t seed = 11) {
  SampleBytes out;
  out.reserve(size);
  Random random(seed);
  while (out.size() < size) {
    const size_t run = 64 + random() % 1024;
    switch (random() % 4) {
      case 0:
        out.insert(out.end(), run, 0);
        break;
      case 1:
        for (size_t k = 0; k < run; ++k) out.push_back(static_cast<uint8_t>(k));
        break;
      case 2:
        for (size_t k = 0; k < run; ++k) out.push_back(random.byte());
        break;
      default:
        for (size_t k = 0; k < run; ++k) out.push_back("\x55\x8B\xEC\x83"[k % 4]);
        break;
    }
  }
  out.resize(size);
  return out;
}

}  // namespace test_support

// Key blocks of the tests', fuzzers' and benchmarks' own (a check phrase and
// a mutation table), the same on every run. Header-only, without GoogleTest.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "replace/roads.h"
#include "cipher/format.h"
#include "tests/support/samples.h"

namespace test_support {

struct TestKeys {
  std::array<uint8_t, cipher::kPhraseSize> check{};
  std::array<uint8_t, cipher::kMutateLen> mutate{};
  [[nodiscard]] cipher::KeyMaterial material() const { return {check, mutate}; }
};

// Keys as an initialized copy holds them, drawn from `seed`: 48 random
// non-zero bytes (zero at each of `zero_positions`), two kept characters
// and the phrase's closing zero; a random table whose last two bytes are
// zero.
inline TestKeys seeded_keys(uint32_t seed, std::initializer_list<size_t> zero_positions = {}) {
  TestKeys keys;
  Random random(seed);
  for (size_t k = 0; k < 48; ++k) {
    const uint8_t b = random.byte();
    keys.check[k] = b == 0 ? 0x5A : b;
  }
  for (size_t k : zero_positions) keys.check[k] = 0;
  keys.check[48] = 'l';
  keys.check[49] = 'y';
  keys.check[50] = 0;
  for (size_t k = 0; k + 2 < keys.mutate.size(); ++k) keys.mutate[k] = random.byte();
  return keys;
}

// Keys of two simple formulas, so that files made under them can be written
// by hand outside the program (the fuzzers' seed files): check byte k is
// 7k + 1 except zeros at 0 and 20 (a check must compare all 50 bytes, zeros
// included) and the closing zero; table byte j is 73j + 41.
inline TestKeys formula_keys() {
  TestKeys keys;
  for (size_t k = 0; k < 50; ++k) keys.check[k] = static_cast<uint8_t>(k * 7 + 1);
  keys.check[0] = 0;
  keys.check[20] = 0;
  for (size_t j = 0; j < keys.mutate.size(); ++j) keys.mutate[j] = static_cast<uint8_t>(j * 73 + 41);
  return keys;
}

}  // namespace test_support

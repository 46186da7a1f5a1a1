// The per-copy key block inside quardel.exe: the check phrase `check` followed
// at once by the mutation table `mutate`, 10051 bytes that quarinit.exe
// overwrites in the program file and that the program only ever reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "cipher/format.h"

namespace cipher {

// The per-copy key material: the 51-byte check phrase and the 10000-byte
// mutation table. With the key text of a code (`offptr`) it is all that
// writing or reading an encrypted file takes.
struct KeyMaterial {
  std::span<const uint8_t, kPhraseSize> check;
  std::span<const uint8_t, kMutateLen> mutate;
};
using KeyText = std::span<const uint8_t, kKeyTextSize>;

inline constexpr size_t kCheckSize = kPhraseSize;
inline constexpr size_t kMutateSize = kMutateLen;
inline constexpr size_t kKeyBlockSize = kCheckSize + kMutateSize;

// The block's layout; the table lies kCheckSize bytes after the phrase's start.
struct KeyBlock {
  char check[kCheckSize];
  uint8_t mutate[kMutateSize];
};
static_assert(sizeof(KeyBlock) == kKeyBlockSize, "the key block has no padding");
static_assert(offsetof(KeyBlock, mutate) == kCheckSize);

// The start of a distribution copy's table: ten digits and a zero byte. Both
// programs compare the table's start with it as zero-terminated texts.
inline constexpr char kSentinel[] = "4071936258";
static_assert(sizeof(kSentinel) == 11);

// Whether a table starts with the sentinel, compared as zero-terminated texts:
// the ten digits and then a zero byte. Fewer than 11 bytes never match.
inline bool holds_sentinel(std::span<const uint8_t> table_start) {
  return table_start.size() >= sizeof(kSentinel) &&
         std::strncmp(kSentinel, reinterpret_cast<const char*>(table_start.data()),
                      sizeof(kSentinel)) == 0;
}

// The check phrase of a distribution copy: 50 printable characters and a zero.
inline constexpr char kDistributionPhrase[] = "QUARDEL distribution copy: initialize it once only";
static_assert(sizeof(kDistributionPhrase) == kCheckSize);

// The block as a distribution copy holds it: the phrase, then the sentinel
// and zeros to the table's end.
constexpr KeyBlock distribution_block() {
  KeyBlock block{};
  for (size_t i = 0; i < kCheckSize; ++i) block.check[i] = kDistributionPhrase[i];
  for (size_t i = 0; i < sizeof(kSentinel); ++i) {
    block.mutate[i] = static_cast<uint8_t>(kSentinel[i]);
  }
  return block;
}

// The symbol under which the block stands in quardel.exe's symbol table; the
// build reads the block's file offset from it.
inline constexpr char kKeyBlockSymbol[] = "quardel_keyblock";

// The program's own key block, as the program file holds it. Every read goes
// through a pointer the compiler cannot see through, so a copy patched in the
// file behaves as patched. Only quardel.exe links the block.
[[nodiscard]] const KeyBlock& key_block();

// The block as the pipeline takes it.
[[nodiscard]] KeyMaterial key_material(const KeyBlock& block);

}  // namespace cipher

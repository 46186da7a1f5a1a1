// The key block object of quardel.exe: statically initialized read-only data
// that stands verbatim in the program file, where quarinit.exe patches it.
#include "cipher/keyblock.h"

// A non-zero initializer keeps the block out of zero-filled storage the file
// does not hold; `used` keeps it even if nothing referred to it; the name is
// unmangled so the offsets tool finds it. It holds no pointers, so no
// relocation ever covers it in a position-independent program.
extern "C" {
extern const cipher::KeyBlock quardel_keyblock;
[[gnu::used]] constinit const cipher::KeyBlock quardel_keyblock = cipher::distribution_block();
}

namespace cipher {

const KeyBlock& key_block() {
  // The empty asm statement makes the pointer opaque: the compiler must read
  // the bytes that are really there instead of the initializer it knows.
  const KeyBlock* block = &quardel_keyblock;
  asm volatile("" : "+r"(block));
  return *block;
}

KeyMaterial key_material(const KeyBlock& block) {
  const auto* phrase = reinterpret_cast<const uint8_t*>(block.check);
  return KeyMaterial{std::span<const uint8_t, kCheckSize>(phrase, kCheckSize),
                     std::span<const uint8_t, kMutateSize>(block.mutate, kMutateSize)};
}

}  // namespace cipher

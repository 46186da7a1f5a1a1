// The typed code and the key text derived from it: the one owner of both
// secrets, for the code entry screen and the subcommands alike. Both buffers
// are registered as secrets for their whole life (so that the ways out that
// skip destructors wipe them) and wiped when it ends.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "cipher/format.h"
#include "cipher/keyblock.h"
#include "platform/process.h"

namespace quardel {

// The typed code as the code entry holds it: five characters and a zero.
inline constexpr size_t kCodeBufferSize = cipher::kCodeLen + 1;
using CodeBuffer = std::span<unsigned char, kCodeBufferSize>;

class TypedCode {
 public:
  TypedCode() = default;
  ~TypedCode() { wipe(); }
  TypedCode(const TypedCode&) = delete;
  TypedCode& operator=(const TypedCode&) = delete;

  // Where the code entry or the code reader writes the typed code.
  [[nodiscard]] CodeBuffer typed() { return code_; }
  [[nodiscard]] std::span<const unsigned char, kCodeBufferSize> typed() const { return code_; }
  // Derives the key text from the typed code, as the code entry does; the
  // typed code and the key number are wiped once the text holds it.
  void derive_key();
  // The key text, once derive_key() made it (zeros before).
  [[nodiscard]] cipher::KeyText key_text() const { return key_text_; }
  // Wipes the typed code and the key text, in a way the compiler keeps.
  void wipe();

 private:
  std::array<unsigned char, kCodeBufferSize> code_{};
  std::array<uint8_t, cipher::kKeyTextSize> key_text_{};
  plat::SecretScope code_scope_{code_};
  plat::SecretScope key_scope_{key_text_};
};

}  // namespace quardel

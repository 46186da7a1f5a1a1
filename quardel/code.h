// The typed code and the key text derived from it: the one owner of both
// secrets, for the code entry screen and the subcommands alike. The typed
// code is kept beside its key text, since the modern format draws its key
// from the code's own bytes. Both buffers lie in locked memory
// (platform/locked_memory.h), are registered as secrets for their whole
// life (so that the ways out that skip destructors wipe them) and wiped
// when it ends.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "cipher/either_file.h"
#include "cipher/format.h"
#include "cipher/keyblock.h"
#include "platform/locked_memory.h"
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
  [[nodiscard]] CodeBuffer typed() { return held_->code; }
  [[nodiscard]] std::span<const unsigned char, kCodeBufferSize> typed() const { return held_->code; }
  // Derives the key text from the typed code, as the code entry does; the
  // key number is wiped once the text holds it, the typed code is kept.
  void derive_key();
  // The key text, once derive_key() made it (zeros before).
  [[nodiscard]] cipher::KeyText key_text() const { return held_->key_text; }
  // The five typed code bytes.
  [[nodiscard]] std::span<const uint8_t, cipher::kCodeLen> code() const {
    return std::span<const uint8_t, kCodeBufferSize>(held_->code).first<cipher::kCodeLen>();
  }
  // What the roads take: the key text and the code bytes, both views of
  // this object's own buffers.
  [[nodiscard]] cipher::CodeKey code_key() const { return {key_text(), code()}; }
  // Wipes the typed code and the key text, in a way the compiler keeps.
  void wipe();

 private:
  struct Held {
    std::array<unsigned char, kCodeBufferSize> code{};
    std::array<uint8_t, cipher::kKeyTextSize> key_text{};
  };
  plat::Locked<Held> held_;
  plat::SecretScope scope_{held_.bytes()};
};

}  // namespace quardel

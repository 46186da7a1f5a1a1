// A personal copy's program file as the key block helpers see it: the ELF
// image, the key block's place in it, and for a locked copy the sealed block
// kept after the image; and the checked writes that put a new file in place.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "cipher/keyblock.h"
#include "tools/elf_keyblock.h"

namespace tools {

// A program file and where its key block stands.
struct Program {
  Bytes image;                   // the ELF image: the file without its seal
  size_t block = 0;              // the key block's offset in the image
  std::optional<Bytes> seal;     // a locked copy's sealed block (tools/locked_copy.h)

  [[nodiscard]] std::span<const uint8_t, cipher::kKeyBlockSize> key_block() const;
  // An unlocked copy whose block quarinit.exe wrote.
  [[nodiscard]] bool initialized() const;
  [[nodiscard]] bool locked() const { return seal.has_value(); }
  // Whether it holds the distribution block and no seal: a program as built.
  [[nodiscard]] bool is_distribution() const;
  // The whole file: the image, then the seal if any.
  [[nodiscard]] Bytes file() const;
};

// Reads `path` (every read through the file hook) and finds its block and
// seal. Throws Failure naming the file when it cannot be read or is not a
// program holding the block, or when its seal is damaged.
[[nodiscard]] Program load_program(const std::string& path);

// The image of `program` with `block` at its own offsets.
[[nodiscard]] Bytes with_block(const Program& program, std::span<const uint8_t, cipher::kKeyBlockSize> block);
// The image of `program` with the distribution block in place of its own.
[[nodiscard]] Bytes as_distribution(const Program& program);
// The fingerprint of a copy's key block: computed from an unlocked copy's
// block, read from a locked copy's seal, where it stands beside the sealed
// block; nothing for a program without a key.
[[nodiscard]] std::optional<std::string> fingerprint_of(const Program& program);
// The file `program` becomes with the key state of `copy` (its block, or
// the distribution block and its seal): how a key block moves between
// programs without ever being unsealed. `program` holds the distribution
// block and no seal.
[[nodiscard]] Bytes carried(const Program& copy, const Program& program);

// Creates `path` (never an existing file), owner-only and executable, with
// `bytes`, synced. Throws Failure, and leaves no file, when it cannot.
void write_new_file(const std::string& path, std::span<const uint8_t> bytes);

// Puts `bytes` in place of the file `path` with one rename: written to a new
// file in `stage` (a private directory on the same file system), synced,
// renamed over `path`, the directory synced. A crash leaves either the old
// file or the new one at `path`; what it leaves in `stage` the caller
// removes. Throws Failure, with `path` unchanged, when it cannot.
void replace_file(const std::string& stage, const std::string& path, std::span<const uint8_t> bytes);

// Gives `old` the key state of `copy` when both hold the same key block but
// one is locked and the other not, or their seals differ: a lock, an unlock
// or a new passphrase reaches the previous program kept beside the copy,
// with no passphrase needed. Returns whether it changed `old`. Throws
// Failure when `old` holds another key block or cannot be rewritten.
bool follow(const std::string& stage, const std::string& copy, const std::string& old);

}  // namespace tools

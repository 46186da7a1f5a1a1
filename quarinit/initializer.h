// The initializer program: finds quardel.exe in the current directory, tests
// it for the sentinel, and writes a fresh key block into it in place.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/file.h"
#include "quarinit/keysource.h"

namespace quarinit {

inline constexpr int kPhraseWords = 24;   // 48 of the phrase's 51 bytes
inline constexpr int kTableWords = 4999;  // 9998 of the table's 10000 bytes

// Reports the missing or unopenable file (bell, one line) and ends the
// program with exit status 1.
[[noreturn]] void dumbshit();
// Reports a copy that is not a distribution copy (bell, three lines).
void noway();
// How initit ended.
enum class InitResult {
  initialized,   // the block is written and synced, the success message shown
  no_random,     // the random source failed; nothing was written
  write_failed,  // a write or sync failed; the sentinel may still be there
};
// Writes a fresh key block through `fp`: draws the phrase's and the table's
// words from `source`, all of them before the first write, then writes them
// with the table's sentinel overwritten last, after a sync, so a copy that
// failed half-way still counts as a distribution copy.
[[nodiscard]] InitResult initit(plat::File& fp, const RandomSource& source);
// The key material initit draws: the phrase's bytes and the table's bytes.
struct KeyDraw {
  std::array<uint8_t, 2 * kPhraseWords> phrase{};
  std::array<uint8_t, 2 * kTableWords> table{};
};
// The same, drawing into `draw`, which holds only zeros afterwards, whatever
// the outcome.
[[nodiscard]] InitResult initit(plat::File& fp, const RandomSource& source, KeyDraw& draw);
// Reports a failed write of the key block and ends with exit status 1.
[[noreturn]] void write_failed();
// Reports a random source that failed (bell, one line) and ends with exit
// status 1.
[[noreturn]] void random_failed();

// The name under which "quardel.exe" stands in the current directory: that
// exact name if it exists, otherwise the first name (in byte order) that
// matches it without regard to case.
[[nodiscard]] std::optional<std::string> find_quardel();
// Opens the copy for update; refuses a read-only file as DOS would.
[[nodiscard]] std::optional<plat::File> open_copy(const std::string& name);
// Whether the open copy is a distribution copy: the 11 bytes at the table's
// offset hold the sentinel and the file holds the whole block, so writing it
// never lengthens the file.
[[nodiscard]] bool is_distribution_copy(plat::File& fp);

// The whole program, with its key words from `source`; returns its exit
// status.
int run(const RandomSource& source);

}  // namespace quarinit

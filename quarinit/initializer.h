// The initializer program: finds quardel.exe in the current directory, tests
// it for the sentinel, and writes a fresh key block into it in place.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "platform/file.h"

namespace quarinit {

inline constexpr int kPhraseWords = 24;   // 48 of the phrase's 51 bytes
inline constexpr int kTableWords = 4999;  // 9998 of the table's 10000 bytes

// Reports the missing or unopenable file (bell, one line) and ends the
// program with exit status 1.
[[noreturn]] void dumbshit();
// Reports a copy that is not a distribution copy (bell, three lines).
void noway();
// Writes the key block through `fp`: searches the directory first, then draws
// and writes the phrase's and the table's words. Returns whether every write
// went through; the table's sentinel is overwritten last, so a copy that
// failed half-way still counts as a distribution copy.
[[nodiscard]] bool initit(plat::File& fp);
// The key material initit draws: the phrase's bytes, the table's words and
// the table's bytes.
struct KeyDraw {
  std::array<uint8_t, 2 * kPhraseWords> phrase{};
  std::array<uint16_t, kTableWords> words{};
  std::array<uint8_t, 2 * kTableWords> table{};
};
// The same, drawing into `draw`, which holds only zeros afterwards, whether
// the writes went through or not.
[[nodiscard]] bool initit(plat::File& fp, KeyDraw& draw);
// Reports a failed write of the key block and ends with exit status 1.
[[noreturn]] void write_failed();

// A word for the key block: random(32767) + 1, a value from 1 to 32767.
[[nodiscard]] uint16_t key_word();
// Fills `words` with key words, calling reseed(x) after word x whenever x
// is 1000, 2000, 3000 or 4000.
void draw_table_words(std::span<uint16_t> words, const std::function<void(int)>& reseed);
// The elapsed seconds: 18.2-per-second ticks since start, divided by 18.2,
// truncated, low 16 bits.
[[nodiscard]] uint16_t elapsed_seconds();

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

// The whole program; returns its exit status.
int run();

}  // namespace quarinit

// The passphrase of a locked copy: asked on the controlling terminal with
// echo off, or read as lines from a file descriptor, never through the
// command line or the environment; and the rule a new one must meet.
#pragma once

#include <optional>
#include <string>

#include "tools/secret.h"

namespace tools {

// Bytes a passphrase may have; a longer line is refused.
inline constexpr size_t kPassphraseLimit = 1024;

// A passphrase as typed, without its line end, in locked memory.
struct Passphrase {
  Secret<kPassphraseLimit> bytes;
  size_t length = 0;
  [[nodiscard]] std::span<const uint8_t> typed() const { return bytes.span().first(length); }
};

// Where passphrases come from: lines of a file descriptor, else the
// terminal. The terminal's echo is off while it is asked and is put back on
// every way out (a termination signal ends the program after that).
class PassphraseSource {
 public:
  explicit PassphraseSource(std::optional<int> fd) : fd_(fd) {}
  // One passphrase: the next line of the descriptor, or asked once with
  // `prompt` on the terminal. Nothing, with a sentence in `problem`, when
  // there is none (no terminal, the input ended, a line too long).
  [[nodiscard]] std::optional<Passphrase> one(const char* prompt, std::string& problem) const;
  // A new passphrase: the next line of the descriptor, or asked twice on
  // the terminal and the two compared; either way checked against the rule
  // below. On the terminal a refused one is asked again, up to three times.
  [[nodiscard]] std::optional<Passphrase> new_one(std::string& problem) const;
  [[nodiscard]] bool from_terminal() const { return !fd_.has_value(); }

 private:
  std::optional<int> fd_;
};

// The rule a new passphrase meets, in the words the refusal uses.
inline constexpr char kPassphraseRule[] =
    "at least 12 characters, of at least two kinds (small letters, capitals, digits, "
    "others such as spaces), and at least 6 different characters";

// Why `passphrase` breaks the rule, or "" when it meets it.
[[nodiscard]] std::string weakness(std::span<const uint8_t> passphrase);

}  // namespace tools

// The code for the subcommands: asked on the controlling terminal without
// echo, or read as one line from a file descriptor, and turned into the code
// page 437 bytes that the code entry would hold for the same typed keys.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/keyboard.h"
#include "quardel/code.h"

namespace quardel {

enum class CodeProblem {
  none,
  wrong_length,     // not exactly five characters
  not_a_character,  // a character without a code-page-437 byte, or a key the
                    // code entry does not take as a character (Esc,
                    // Backspace, Enter, a cursor or function key)
};

// Turns one typed line (without its line end) in `charset` into the code:
// the five bytes and a zero in `code`, through the same decoder as the
// screens' keys. On a problem `code` holds zeros.
[[nodiscard]] CodeProblem code_from_typed(std::span<const uint8_t> typed, const plat::Charset& charset,
                                          CodeBuffer code);

// A sentence for the user about `problem`.
[[nodiscard]] const char* code_problem_text(CodeProblem problem);

// Gets the code in the locale's character set into `code`: the first line
// read from `fd` when given, else asked on the controlling terminal
// (/dev/tty) with echo off, twice when `confirm`, the two compared. Returns
// "" or a sentence saying why there is no code (then `code` holds zeros). A
// termination signal while it waits ends the program (the terminal's echo
// restored, what was typed wiped).
[[nodiscard]] std::string read_code(std::optional<int> fd, bool confirm,
                                    CodeBuffer code);

// Gets the two codes of a recode, as read_code() gets one: the first two
// lines read from `fd` when given (the old code, then the new one), else
// asked on the controlling terminal, the old code once and the new code
// twice, the two compared. Returns "" or a sentence saying why there are
// no codes (then both hold zeros).
[[nodiscard]] std::string read_old_and_new_code(std::optional<int> fd, CodeBuffer old_code,
                                                CodeBuffer new_code);

}  // namespace quardel

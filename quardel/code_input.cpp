// The subcommands' code: lines read from a descriptor or from the terminal
// with echo off, decoded in the locale's character set into code page 437.
#include "quardel/code_input.h"

#include <string.h>  // explicit_bzero

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/file.h"
#include "platform/keycodes.h"
#include "platform/line_input.h"
#include "platform/process.h"

namespace quardel {
namespace {

constexpr size_t kCodeLength = 5;
// Bytes kept of a line: five characters of up to four bytes each fit many
// times over; a longer line is no code.
constexpr size_t kLineLimit = 256;

using Line = std::array<uint8_t, kLineLimit>;

constexpr char kNoTerminal[] = "there is no terminal to ask the code on (give it with --code-fd N)";

// The bytes the code entry's editor never takes as characters.
bool editor_key(uint8_t ch) {
  return ch == 0 || ch == plat::keys::char_of(plat::keys::kBackspace) ||
         ch == plat::keys::char_of(plat::keys::kEnter) || ch == plat::keys::char_of(plat::keys::kEscape);
}

// The code of a line as read, or the sentence that refuses it.
std::string take_line(plat::LineRead read, const Line& line, size_t length, CodeBuffer code,
                      const std::string& source) {
  switch (read.end) {
    case plat::LineEnd::ok: break;
    case plat::LineEnd::ended: return "no code was given (" + source + " ended)";
    case plat::LineEnd::failed: return plat::describe("cannot read the code from", source, read.error);
    case plat::LineEnd::too_long: return code_problem_text(CodeProblem::wrong_length);
  }
  const CodeProblem problem =
      code_from_typed(std::span(line).first(length), plat::locale_charset(), code);
  return problem == CodeProblem::none ? std::string{} : code_problem_text(problem);
}

std::string read_code_from_fd(int fd, CodeBuffer code) {
  Line line{};
  const plat::SecretScope typed(line);
  size_t length = 0;
  const plat::LineRead read = plat::read_line(fd, line, length);
  std::string problem = take_line(read, line, length, code, "file descriptor " + std::to_string(fd));
  explicit_bzero(line.data(), line.size());
  return problem;
}

// Asks `prompt` on `terminal` for a code into `code`, and when `again` is
// given asks it again and compares the two: "" or why there is no code
// (then `code` holds zeros).
std::string ask_code(const plat::QuietTerminal& terminal, const char* prompt, const char* again, CodeBuffer code) {
  Line line{};
  TypedCode repeated;
  const plat::SecretScope typed(line);
  size_t length = 0;
  plat::LineRead read = terminal.ask(prompt, line, length);
  std::string problem = take_line(read, line, length, code, "the terminal");
  if (problem.empty() && again != nullptr) {
    read = terminal.ask(again, line, length);
    problem = take_line(read, line, length, repeated.typed(), "the terminal");
    if (problem.empty() && std::memcmp(code.data(), repeated.typed().data(), code.size()) != 0) {
      problem = "the two codes differ";
    }
  }
  explicit_bzero(line.data(), line.size());
  if (!problem.empty()) explicit_bzero(code.data(), code.size());
  return problem;
}

std::string read_code_from_terminal(bool confirm, CodeBuffer code) {
  std::string problem;
  const std::optional<plat::QuietTerminal> terminal = plat::QuietTerminal::open(kNoTerminal, problem);
  if (!terminal) return problem;
  if (!confirm) return ask_code(*terminal, "Code (5 characters): ", nullptr, code);
  return ask_code(*terminal, "Code to encrypt with (5 characters): ", "The same code again: ", code);
}

std::string read_codes_from_terminal(CodeBuffer old_code, CodeBuffer new_code) {
  std::string problem;
  const std::optional<plat::QuietTerminal> terminal = plat::QuietTerminal::open(kNoTerminal, problem);
  if (!terminal) return problem;
  problem = ask_code(*terminal, "Old code (5 characters): ", nullptr, old_code);
  if (!problem.empty()) return problem;
  problem = ask_code(*terminal, "New code (5 characters): ", "The same new code again: ", new_code);
  if (!problem.empty()) explicit_bzero(old_code.data(), old_code.size());
  return problem;
}

}  // namespace

CodeProblem code_from_typed(std::span<const uint8_t> typed, const plat::Charset& charset,
                            CodeBuffer code) {
  explicit_bzero(code.data(), code.size());
  plat::KeyDecoder decoder;
  decoder.use_charset(charset);
  decoder.feed(typed);
  decoder.timeout();  // a lone Esc at the end is the Esc key
  CodeProblem problem = decoder.take_refused() > 0 ? CodeProblem::not_a_character : CodeProblem::none;
  size_t length = 0;
  while (const std::optional<uint16_t> key = decoder.next_key()) {
    const auto ch = static_cast<uint8_t>(*key & 0xFF);
    if (editor_key(ch)) {
      problem = CodeProblem::not_a_character;
    } else if (length < kCodeLength) {
      code[length] = ch;
      ++length;
    } else {
      ++length;  // counted, never stored
    }
  }
  if (problem == CodeProblem::none && length != kCodeLength) problem = CodeProblem::wrong_length;
  if (problem != CodeProblem::none) explicit_bzero(code.data(), code.size());
  return problem;
}

const char* code_problem_text(CodeProblem problem) {
  switch (problem) {
    case CodeProblem::none: return "";
    case CodeProblem::wrong_length: return "the code must be exactly 5 characters long";
    case CodeProblem::not_a_character:
      return "the code may hold only characters that code page 437 has (no Esc, Backspace, "
             "cursor or function keys)";
  }
  return "";
}

std::string read_code(std::optional<int> fd, bool confirm, CodeBuffer code) {
  explicit_bzero(code.data(), code.size());
  return fd ? read_code_from_fd(*fd, code) : read_code_from_terminal(confirm, code);
}

std::string read_old_and_new_code(std::optional<int> fd, CodeBuffer old_code, CodeBuffer new_code) {
  explicit_bzero(old_code.data(), old_code.size());
  explicit_bzero(new_code.data(), new_code.size());
  if (!fd) return read_codes_from_terminal(old_code, new_code);
  std::string problem = read_code_from_fd(*fd, old_code);
  if (problem.empty()) problem = read_code_from_fd(*fd, new_code);
  if (!problem.empty()) {
    explicit_bzero(old_code.data(), old_code.size());
    explicit_bzero(new_code.data(), new_code.size());
  }
  return problem;
}

}  // namespace quardel

// Lines typed for a secret: read from a descriptor a byte at a time, or
// asked on the controlling terminal with its echo off; a termination
// request while either waits ends the program, the terminal put back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace plat {

enum class LineEnd { ok, ended, failed, too_long };

// How reading a line ended: ended when the input ended before any byte of
// it, too_long when more bytes came than `line` holds, failed with the error
// number of the call that failed.
struct LineRead {
  LineEnd end = LineEnd::ok;
  int error = 0;
};

// Reads one line from `fd` into `line`, a byte at a time so that nothing
// after it is taken from the descriptor; `length` counts its bytes without
// the line end (a CR before the LF is dropped too). The caller wipes `line`.
[[nodiscard]] LineRead read_line(int fd, std::span<uint8_t> line, size_t& length);

// The controlling terminal, open with its echo off (line editing stays on,
// and the line end is still echoed) while this lives. Its modes are put back
// by a restore hook on every way out, and input not yet read is dropped
// then, so that nothing typed for a secret reaches the shell.
class QuietTerminal {
 public:
  // Empty, with a sentence in `problem`, when there is no controlling
  // terminal (`no_terminal` is the sentence) or its echo cannot be turned off.
  [[nodiscard]] static std::optional<QuietTerminal> open(std::string_view no_terminal, std::string& problem);
  QuietTerminal(QuietTerminal&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  QuietTerminal& operator=(QuietTerminal&&) = delete;
  QuietTerminal(const QuietTerminal&) = delete;
  QuietTerminal& operator=(const QuietTerminal&) = delete;
  ~QuietTerminal();

  // Writes all of `text` in one write: 0, or the error number (EIO for a
  // short write).
  [[nodiscard]] int write_all(std::string_view text) const;
  // Writes `prompt` and reads the answer's line, as read_line does. Ctrl+D
  // ends the input without a line end on the terminal: one is shown.
  [[nodiscard]] LineRead ask(std::string_view prompt, std::span<uint8_t> line, size_t& length) const;

 private:
  explicit QuietTerminal(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace plat

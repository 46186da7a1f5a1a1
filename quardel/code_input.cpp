// The subcommands' code: lines read from a descriptor or from the terminal
// with echo off, decoded in the locale's character set into code page 437.
#include "quardel/code_input.h"

#include <fcntl.h>
#include <poll.h>
#include <string.h>  // explicit_bzero
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/file.h"
#include "platform/keycodes.h"
#include "platform/process.h"

namespace quardel {
namespace {

constexpr size_t kCodeLength = 5;
// Bytes kept of a line: five characters of up to four bytes each fit many
// times over; a longer line is no code.
constexpr size_t kLineLimit = 256;

using Line = std::array<uint8_t, kLineLimit>;

// The bytes the code entry's editor never takes as characters.
bool editor_key(uint8_t ch) {
  return ch == 0 || ch == plat::keys::char_of(plat::keys::kBackspace) ||
         ch == plat::keys::char_of(plat::keys::kEnter) || ch == plat::keys::char_of(plat::keys::kEscape);
}

enum class LineEnd { ok, ended, failed, too_long };

// How reading a line ended, and for failed the error number of the call
// that failed.
struct LineRead {
  LineEnd end = LineEnd::ok;
  int error = 0;
};

LineRead read_failed(int error) { return {LineEnd::failed, error}; }

// Waits until `fd` can be read; a termination request meanwhile ends the
// program. 0, or the error number of a failed poll.
int wait_readable(int fd) {
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {plat::wake_fd(), POLLIN, 0}};  // a negative fd is skipped
    const int ready = ::poll(fds, 2, -1);
    const int error = ready < 0 ? errno : 0;
    if (plat::termination_requested() != 0) plat::end_on_signal();
    if (ready > 0) return 0;
    if (ready < 0 && error != EINTR) return error;
  }
}

// Reads one line from `fd` into `line`, a byte at a time so that nothing
// after it is taken from the descriptor; `length` counts its bytes without
// the line end (a CR before the LF is dropped too).
LineRead read_line(int fd, Line& line, size_t& length) {
  length = 0;
  for (;;) {
    if (const int error = wait_readable(fd); error != 0) return read_failed(error);
    uint8_t byte = 0;
    const ssize_t got = ::read(fd, &byte, 1);
    const int error = got < 0 ? errno : 0;
    if (got < 0 && (error == EINTR || error == EAGAIN)) continue;
    if (got < 0) return read_failed(error);
    if (got == 0) return {length == 0 ? LineEnd::ended : LineEnd::ok};
    if (byte == '\n') break;
    if (length == line.size()) return {LineEnd::too_long};
    line[length++] = byte;
  }
  if (length > 0 && line[length - 1] == '\r') line[--length] = 0;
  return {LineEnd::ok};
}

// The terminal's modes while its echo is off, put back by a restore hook on
// every way out. Input not yet read is dropped then, so that nothing typed
// for the code reaches the shell.
int g_echo_fd = -1;
termios g_echo_saved{};

void restore_echo() {
  if (g_echo_fd >= 0) static_cast<void>(::tcsetattr(g_echo_fd, TCSAFLUSH, &g_echo_saved));
  g_echo_fd = -1;
}

// The controlling terminal, open with its echo off (line editing stays on,
// and the line end is still echoed) while this lives.
class QuietTerminal {
 public:
  // Empty, with a sentence in `problem`, when there is no controlling
  // terminal or it cannot be set up.
  static std::optional<QuietTerminal> open(std::string& problem) {
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios modes{};
    if (fd < 0 || ::tcgetattr(fd, &modes) != 0) {
      problem = "there is no terminal to ask the code on (give it with --code-fd N)";
      if (fd >= 0) ::close(fd);
      return std::nullopt;
    }
    g_echo_saved = modes;
    g_echo_fd = fd;
    plat::add_restore_hook(restore_echo);
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
    modes.c_lflag |= ECHONL | ICANON;
    if (::tcsetattr(fd, TCSAFLUSH, &modes) != 0) {  // typed-ahead input is dropped
      problem = plat::describe("cannot turn", "the terminal's echo off", errno);
      restore_echo();
      ::close(fd);
      return std::nullopt;
    }
    return QuietTerminal(fd);
  }
  QuietTerminal(QuietTerminal&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  QuietTerminal& operator=(QuietTerminal&&) = delete;
  ~QuietTerminal() {
    if (fd_ < 0) return;
    restore_echo();
    ::close(fd_);
  }

  // Writes `prompt` and reads the answer's line.
  LineRead ask(const char* prompt, Line& line, size_t& length) const {
    const size_t size = std::strlen(prompt);
    if (const int error = write_all(prompt, size); error != 0) return read_failed(error);
    const LineRead read = read_line(fd_, line, length);
    // Ctrl+D ends the input without a line end on the terminal: one is shown.
    if (read.end != LineEnd::ended) return read;
    if (const int error = write_all("\n", 1); error != 0) return read_failed(error);
    return read;
  }

 private:
  explicit QuietTerminal(int fd) : fd_(fd) {}
  // Writes all `size` bytes in one write: 0, or the error number (EIO for
  // a short write).
  [[nodiscard]] int write_all(const char* text, size_t size) const {
    const ssize_t wrote = ::write(fd_, text, size);
    if (wrote < 0) return errno;
    return wrote == static_cast<ssize_t>(size) ? 0 : EIO;
  }
  int fd_;
};

// The code of a line as read, or the sentence that refuses it.
std::string take_line(LineRead read, const Line& line, size_t length, CodeBuffer code,
                      const std::string& source) {
  switch (read.end) {
    case LineEnd::ok: break;
    case LineEnd::ended: return "no code was given (" + source + " ended)";
    case LineEnd::failed: return plat::describe("cannot read the code from", source, read.error);
    case LineEnd::too_long: return code_problem_text(CodeProblem::wrong_length);
  }
  const CodeProblem problem =
      code_from_typed(std::span(line).first(length), plat::locale_charset(), code);
  return problem == CodeProblem::none ? std::string{} : code_problem_text(problem);
}

std::string read_code_from_fd(int fd, CodeBuffer code) {
  Line line{};
  const plat::SecretScope typed(line);
  size_t length = 0;
  const LineRead read = read_line(fd, line, length);
  std::string problem = take_line(read, line, length, code, "file descriptor " + std::to_string(fd));
  explicit_bzero(line.data(), line.size());
  return problem;
}

// Asks `prompt` on `terminal` for a code into `code`, and when `again` is
// given asks it again and compares the two: "" or why there is no code
// (then `code` holds zeros).
std::string ask_code(const QuietTerminal& terminal, const char* prompt, const char* again, CodeBuffer code) {
  Line line{};
  TypedCode repeated;
  const plat::SecretScope typed(line);
  size_t length = 0;
  LineRead read = terminal.ask(prompt, line, length);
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
  const std::optional<QuietTerminal> terminal = QuietTerminal::open(problem);
  if (!terminal) return problem;
  if (!confirm) return ask_code(*terminal, "Code (5 characters): ", nullptr, code);
  return ask_code(*terminal, "Code to encrypt with (5 characters): ", "The same code again: ", code);
}

std::string read_codes_from_terminal(CodeBuffer old_code, CodeBuffer new_code) {
  std::string problem;
  const std::optional<QuietTerminal> terminal = QuietTerminal::open(problem);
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

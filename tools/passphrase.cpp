// Reading passphrases from a descriptor or the terminal, and the rule for a
// new one.
#include "tools/passphrase.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <bit>

#include "platform/process.h"
#include "tools/message.h"

namespace tools {

namespace {

constexpr size_t kMinimumCharacters = 12;
constexpr size_t kMinimumDifferent = 6;
constexpr int kTerminalTries = 3;

// Waits until `fd` can be read; a termination request meanwhile ends the
// program (the terminal's echo put back by its restore hook). 0, or the
// error number of a failed poll.
int wait_readable(int fd) {
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {plat::wake_fd(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, -1);
    const int error = ready < 0 ? errno : 0;
    if (plat::termination_requested() != 0) plat::end_on_signal();
    if (ready > 0) return 0;
    if (ready < 0 && error != EINTR) return error;
  }
}

// Reads one line from `fd` into `out`, a byte at a time so that nothing
// after it is taken from the descriptor (a CR before the LF is dropped).
// "" or why there is no passphrase.
std::string read_line(int fd, Passphrase& out, const std::string& source) {
  out.length = 0;
  for (;;) {
    if (const int error = wait_readable(fd); error != 0) return "cannot read " + source + ": " + std::strerror(error);
    uint8_t byte = 0;
    const ssize_t got = ::read(fd, &byte, 1);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) return "cannot read " + source + ": " + std::strerror(errno);
    if (got == 0 && out.length == 0) return "no passphrase was given (" + source + " ended)";
    if (got == 0 || byte == '\n') break;
    if (out.length == kPassphraseLimit) {
      out.bytes.wipe();
      out.length = 0;
      return "the passphrase is longer than " + std::to_string(kPassphraseLimit) + " bytes";
    }
    out.bytes.data()[out.length++] = byte;
  }
  if (out.length > 0 && out.bytes.data()[out.length - 1] == '\r') out.bytes.data()[--out.length] = 0;
  return {};
}

int g_echo_fd = -1;
termios g_echo_saved{};

void restore_echo() {
  if (g_echo_fd >= 0) static_cast<void>(::tcsetattr(g_echo_fd, TCSAFLUSH, &g_echo_saved));
  g_echo_fd = -1;
}

// The controlling terminal with its echo off (the line end still echoed)
// while this lives.
class QuietTerminal {
 public:
  static std::optional<QuietTerminal> open(std::string& problem) {
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios modes{};
    if (fd < 0 || ::tcgetattr(fd, &modes) != 0) {
      problem = "your copy is locked and there is no terminal to ask its passphrase on "
                "(give it with --passphrase-fd N)";
      if (fd >= 0) ::close(fd);
      return std::nullopt;
    }
    g_echo_saved = modes;
    g_echo_fd = fd;
    plat::add_restore_hook(restore_echo);
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
    modes.c_lflag |= ECHONL | ICANON;
    if (::tcsetattr(fd, TCSAFLUSH, &modes) != 0) {
      problem = std::string("cannot turn the terminal's echo off: ") + std::strerror(errno);
      restore_echo();
      ::close(fd);
      return std::nullopt;
    }
    return QuietTerminal(fd);
  }
  QuietTerminal(QuietTerminal&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  QuietTerminal& operator=(QuietTerminal&&) = delete;
  QuietTerminal(const QuietTerminal&) = delete;
  QuietTerminal& operator=(const QuietTerminal&) = delete;
  ~QuietTerminal() {
    if (fd_ < 0) return;
    restore_echo();
    ::close(fd_);
  }

  // Writes `text` on the terminal: "" or why it could not.
  [[nodiscard]] std::string say(const char* text) const {
    const size_t size = std::strlen(text);
    const ssize_t wrote = ::write(fd_, text, size);
    if (wrote == static_cast<ssize_t>(size)) return {};
    return std::string("cannot write to the terminal: ") + std::strerror(wrote < 0 ? errno : EIO);
  }
  // Writes `prompt` and reads the answer's line into `out`.
  [[nodiscard]] std::string ask(const char* prompt, Passphrase& out) const {
    if (std::string problem = say(prompt); !problem.empty()) return problem;
    return read_line(fd_, out, "the terminal");
  }

 private:
  explicit QuietTerminal(int fd) : fd_(fd) {}
  int fd_;
};

bool same_passphrase(const Passphrase& a, const Passphrase& b) {
  return a.length == b.length && sodium_memcmp(a.bytes.data(), b.bytes.data(), a.length) == 0;
}

// Asks a new passphrase twice: "" when the two agree and meet the rule.
std::string ask_new(const QuietTerminal& terminal, Passphrase& first) {
  Passphrase again;
  if (std::string problem = terminal.ask("New passphrase for your copy: ", first); !problem.empty()) return problem;
  if (std::string weak = weakness(first.typed()); !weak.empty()) return weak;
  if (std::string problem = terminal.ask("The same passphrase again: ", again); !problem.empty()) return problem;
  return same_passphrase(first, again) ? std::string{} : "the two passphrases differ";
}

// The kind of a character for the rule, from its first byte: small letter,
// capital, digit, or anything else (spaces, punctuation, letters beyond ASCII).
int kind_of(uint8_t byte) {
  if (byte >= 'a' && byte <= 'z') return 0;
  if (byte >= 'A' && byte <= 'Z') return 1;
  if (byte >= '0' && byte <= '9') return 2;
  return 3;
}

// The bytes of the character at `i`: a UTF-8 sequence's lead byte and the
// continuation bytes after it.
size_t character_size(std::span<const uint8_t> text, size_t i) {
  size_t end = i + 1;
  while (end < text.size() && (text[end] & 0xC0) == 0x80) ++end;
  return end - i;
}

// Whether the character of `size` bytes at `i` stands earlier in `text`.
bool seen_before(std::span<const uint8_t> text, size_t i, size_t size) {
  for (size_t j = 0; j < i; j += character_size(text, j)) {
    if (character_size(text, j) == size && std::memcmp(text.data() + j, text.data() + i, size) == 0) return true;
  }
  return false;
}

}  // namespace

std::optional<Passphrase> PassphraseSource::one(const char* prompt, std::string& problem) const {
  Passphrase out;
  if (fd_) {
    problem = read_line(*fd_, out, "file descriptor " + std::to_string(*fd_));
  } else {
    const std::optional<QuietTerminal> terminal = QuietTerminal::open(problem);
    if (terminal) problem = terminal->ask(prompt, out);
  }
  if (!problem.empty()) return std::nullopt;
  return out;
}

std::optional<Passphrase> PassphraseSource::new_one(std::string& problem) const {
  Passphrase out;
  if (fd_) {
    problem = read_line(*fd_, out, "file descriptor " + std::to_string(*fd_));
    if (problem.empty()) problem = weakness(out.typed());
    if (!problem.empty()) return std::nullopt;
    return out;
  }
  const std::optional<QuietTerminal> terminal = QuietTerminal::open(problem);
  if (!terminal) return std::nullopt;
  for (int tries = 1; tries <= kTerminalTries; ++tries) {
    problem = ask_new(*terminal, out);
    if (problem.empty()) return out;
    if (tries < kTerminalTries) {
      static_cast<void>(terminal->say(message_lines(problem + ".").c_str()));
    }
  }
  return std::nullopt;
}

std::string weakness(std::span<const uint8_t> passphrase) {
  // Counted in place, so that no copy of any part of it is left in memory.
  size_t characters = 0;
  size_t different = 0;
  unsigned kinds = 0;
  for (size_t i = 0; i < passphrase.size();) {
    const size_t size = character_size(passphrase, i);
    ++characters;
    kinds |= 1u << kind_of(passphrase[i]);
    different += !seen_before(passphrase, i, size);
    i += size;
  }
  std::string why;
  if (characters < kMinimumCharacters) {
    why = "it has " + std::to_string(characters) + " characters";
  } else if (std::popcount(kinds) < 2) {
    why = "its characters are all of one kind";
  } else if (different < kMinimumDifferent) {
    why = "it has only " + std::to_string(different) + " different characters";
  }
  if (why.empty()) return {};
  return "that passphrase is too weak: " + why + "; a passphrase needs " + kPassphraseRule;
}

}  // namespace tools

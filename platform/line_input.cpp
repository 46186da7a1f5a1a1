// Lines typed for a secret, from a descriptor or the terminal with echo off.
#include "platform/line_input.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file.h"
#include "platform/process.h"

namespace plat {
namespace {

LineRead read_failed(int error) { return {LineEnd::failed, error}; }

// Waits until `fd` can be read; a termination request meanwhile ends the
// program. 0, or the error number of a failed poll.
int wait_readable(int fd) {
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd(), POLLIN, 0}};  // a negative fd is skipped
    const int ready = ::poll(fds, 2, -1);
    const int error = ready < 0 ? errno : 0;
    if (termination_requested() != 0) end_on_signal();
    if (ready > 0) return 0;
    if (ready < 0 && error != EINTR) return error;
  }
}

// The terminal's modes while its echo is off, for the restore hook.
int g_echo_fd = -1;
termios g_echo_saved{};

void restore_echo() {
  if (g_echo_fd >= 0) static_cast<void>(::tcsetattr(g_echo_fd, TCSAFLUSH, &g_echo_saved));
  g_echo_fd = -1;
}

}  // namespace

LineRead read_line(int fd, std::span<uint8_t> line, size_t& length) {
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

std::optional<QuietTerminal> QuietTerminal::open(std::string_view no_terminal, std::string& problem) {
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios modes{};
  if (fd < 0 || ::tcgetattr(fd, &modes) != 0) {
    problem = no_terminal;
    if (fd >= 0) ::close(fd);
    return std::nullopt;
  }
  g_echo_saved = modes;
  g_echo_fd = fd;
  add_restore_hook(restore_echo);
  modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
  modes.c_lflag |= ECHONL | ICANON;
  if (::tcsetattr(fd, TCSAFLUSH, &modes) != 0) {  // typed-ahead input is dropped
    problem = describe("cannot turn", "the terminal's echo off", errno);
    restore_echo();
    ::close(fd);
    return std::nullopt;
  }
  return QuietTerminal(fd);
}

QuietTerminal::~QuietTerminal() {
  if (fd_ < 0) return;
  restore_echo();
  ::close(fd_);
}

int QuietTerminal::write_all(std::string_view text) const {
  const ssize_t wrote = ::write(fd_, text.data(), text.size());
  if (wrote < 0) return errno;
  return wrote == static_cast<ssize_t>(text.size()) ? 0 : EIO;
}

LineRead QuietTerminal::ask(std::string_view prompt, std::span<uint8_t> line, size_t& length) const {
  if (const int error = write_all(prompt); error != 0) return read_failed(error);
  const LineRead read = read_line(fd_, line, length);
  if (read.end != LineEnd::ended) return read;
  if (const int error = write_all("\n"); error != 0) return read_failed(error);
  return read;
}

}  // namespace plat

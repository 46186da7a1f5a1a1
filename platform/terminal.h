// The real terminal beneath the console model: shows the 80x25 screen in the
// terminal's top-left corner through ncursesw and reads keys from stdin.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/console.h"
#include "platform/screen.h"

namespace plat {

// One terminal session. While it lives the terminal is in raw mode on the
// alternate screen; on destruction, on exit and on a terminating signal (a
// restore hook) it is put back: cursor visible, colours reset, cooked mode,
// alternate screen left. Only one may be open at a time.
class TerminalDevice : public Device {
 public:
  // Takes over the terminal on stdin/stdout and installs the termination
  // handlers; returns null when stdin or stdout is not a terminal, another
  // TerminalDevice is open, or the terminal cannot be set up.
  [[nodiscard]] static std::unique_ptr<TerminalDevice> open();
  ~TerminalDevice() override;
  TerminalDevice(const TerminalDevice&) = delete;
  TerminalDevice& operator=(const TerminalDevice&) = delete;

  // Presents `screen`, then blocks (poll, no spinning) until a key arrives.
  // A resize meanwhile redraws; a termination request ends the program
  // through end_on_signal().
  uint16_t read_key(const Screen& screen) override;
  // Whether a key has arrived, reading what stdin holds without blocking
  // (beyond the escape timeout when an escape sequence is unfinished).
  bool key_waiting() override;
  // Draws the cells, cursor and bells changed since the last present and
  // refreshes once; a pending resize is taken up first. A terminal smaller
  // than 80x25 shows a request to enlarge it instead.
  void present(const Screen& screen) override;

  struct State;

 private:
  explicit TerminalDevice(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace plat

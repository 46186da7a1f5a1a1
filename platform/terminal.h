// The real terminal beneath the console model: shows the 80x25 screen in the
// terminal's top-left corner through ncursesw, in the locale's character set,
// and reads keys from stdin.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/console.h"
#include "platform/screen.h"

namespace plat {

// One terminal session. While it lives the terminal is in raw mode on the
// alternate screen; on destruction, on exit and on a terminating signal (a
// restore hook) it is put back: typed-ahead input discarded (after waiting
// briefly for the rest of a key sequence still on its way), cursor visible,
// colours reset, cooked mode, alternate screen left; after a termination
// signal nothing is waited for: no more input, and output the terminal does
// not take at once is dropped; a terminal that hung up is not written to at
// all. Only one may be open at a time.
//
// Glyphs: UTF-8 locales get every code-page-437 glyph; other locales get the
// locale's own character where it has one, else the terminal's line-drawing
// set, else a plain ASCII stand-in; a full block (a box's shadow) is a blank
// on its colour there, solid as in UTF-8. Colours: 16 or 8 (bright as bold); on a
// terminal without colours, or when NO_COLOR is set, monochrome: highlighted
// cells in reverse video, yellow and red text in bold. A lone Esc is taken
// after ESCDELAY milliseconds, or 200 when that is not set.
//
// A terminal smaller than 80x25 is asked once, at open, to become that large
// (without shrinking either side), and its resize waited for briefly, unless
// a termination is requested meanwhile. While it is too small a message takes the
// screen's place, naming both sizes and how to enlarge it; keys are then
// discarded, except Esc, which leaves the program (read_key throws
// LeaveProgram).
class TerminalDevice : public Device {
 public:
  // Takes over the terminal on stdin/stdout and installs the termination
  // handlers; returns null, with a sentence for the user in `problem`, when
  // stdin or stdout is not a terminal, TERM names no usable terminal type,
  // another TerminalDevice is open, or the terminal cannot be set up.
  [[nodiscard]] static std::unique_ptr<TerminalDevice> open(std::string& problem);
  [[nodiscard]] static std::unique_ptr<TerminalDevice> open() {
    std::string ignored;
    return open(ignored);
  }
  ~TerminalDevice() override;
  TerminalDevice(const TerminalDevice&) = delete;
  TerminalDevice& operator=(const TerminalDevice&) = delete;

  // Presents `screen`, then blocks (poll, no spinning) until a key arrives.
  // A resize meanwhile redraws; a termination request (a hang-up included:
  // stdin at its end is one) ends the program through end_on_signal(); Esc
  // while the terminal is too small throws LeaveProgram. A typed character
  // without a code-page-437 byte rings the bell and is no key.
  uint16_t read_key(const Screen& screen) override;
  // Whether a key has arrived, reading what stdin holds without blocking
  // (beyond the escape delay when an escape sequence is unfinished). While
  // the terminal is too small, keys other than Esc are discarded here too.
  // Once a termination is requested it is false and never ends the program
  // itself, so that an operation that polls keys rolls back first.
  bool key_waiting() override;
  // Draws the cells, cursor and bells changed since the last present and
  // refreshes once; a pending resize is taken up first. A terminal smaller
  // than 80x25 shows a request to enlarge it instead. Once the terminal is
  // gone (a hang-up) nothing is drawn, so that no output can hold the
  // program up.
  void present(const Screen& screen) override;

  struct State;

 private:
  explicit TerminalDevice(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace plat

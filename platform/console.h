// The console the screen routines speak to: the screen model plus the device
// that shows it and delivers keys. One console is active at a time; the
// programs install the terminal, tests install a headless device.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/screen.h"

namespace plat {

// Thrown by a device's key read when the user asked to leave the program
// outside any screen (Esc while the terminal is too small to show one). The
// program unwinds and ends with its usual exit steps and status 0.
struct LeaveProgram {};

// Where keys come from and where the screen model is shown.
class Device {
 public:
  virtual ~Device() = default;
  // Waits (blocking, without spinning) for a key and returns its key code:
  // high byte the PC scan code, low byte the character (0 for extended keys).
  virtual uint16_t read_key(const Screen& screen) = 0;
  // Whether a key is waiting, without taking it.
  virtual bool key_waiting() = 0;
  // Shows the model as it is now (cells, cursor, bells rung since last time).
  virtual void present(const Screen& screen) = 0;
};

// Makes `device` the active device with a fresh screen for the lifetime of
// this object, and puts back the previous one afterwards.
class ConsoleScope {
 public:
  explicit ConsoleScope(Device& device);
  ~ConsoleScope();
  ConsoleScope(const ConsoleScope&) = delete;
  ConsoleScope& operator=(const ConsoleScope&) = delete;

 private:
  uint64_t id_;  // the installed console's number, never reused
};

// Uninstalls every console, as at program start (for tests). A scope that
// is still alive then removes nothing when it ends.
void reset_consoles();

// The active console's screen model (for reads in tests and presenters).
Screen& screen();

}  // namespace plat

// The console services, as the screen routines use them. Positions are
// window-relative, from 1.
namespace con {

void set_window(int left, int top, int right, int bottom);
void move_to(int col, int row);
[[nodiscard]] int where_x();
[[nodiscard]] int where_y();
void set_text_color(int fg);
void set_background(int bg);
// Marks what is written next as highlighted (see plat::Screen::set_highlight).
void set_highlight(bool on);
void clear();
void put(uint8_t byte);
void write(std::string_view bytes);
void print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void bell();  // writes the code 7

// BIOS video function 1: cursor shape.
void set_cursor_shape(int start_line, int end_line);

// BIOS keyboard function 0: waits for a key, returns its whole key code.
[[nodiscard]] uint16_t read_key();
// The console status test: is a key waiting?
[[nodiscard]] bool key_waiting();
// The console's character read without echo: the character code of the next
// key, or 0 followed, on the next call, by an extended key's scan code.
[[nodiscard]] int read_char();

// Shows the model now; used during long work that reads no keys.
void flush();

}  // namespace con

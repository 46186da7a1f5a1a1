// The active console: a stack of installed devices with their screens, and
// the con:: services that route every call to the one on top.
#include "platform/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace plat {
namespace {

struct ActiveConsole {
  uint64_t id;
  Device* device;
  Screen screen;
  // The scan code an extended key leaves for the next character read.
  int pending_scan = -1;
};

// Newest last; ConsoleScope objects nest, so they pop in the order they push.
std::vector<std::unique_ptr<ActiveConsole>>& consoles() {
  static std::vector<std::unique_ptr<ActiveConsole>> stack;
  return stack;
}

// The console on top; with none installed there is nowhere to draw, which is
// a programming error that must not pass silently.
ActiveConsole& active() {
  auto& stack = consoles();
  if (stack.empty()) {
    std::fputs("quardel: console used with no console installed\n", stderr);
    std::abort();
  }
  return *stack.back();
}

}  // namespace

ConsoleScope::ConsoleScope(Device& device) {
  static uint64_t installed = 0;
  id_ = ++installed;
  consoles().push_back(std::make_unique<ActiveConsole>(ActiveConsole{id_, &device, Screen{}}));
}

ConsoleScope::~ConsoleScope() {
  std::erase_if(consoles(), [this](const auto& entry) { return entry->id == id_; });
}

void reset_consoles() { consoles().clear(); }

Screen& screen() { return active().screen; }

}  // namespace plat

namespace con {

using plat::active;

void set_window(int left, int top, int right, int bottom) {
  plat::screen().set_window(left, top, right, bottom);
}
void move_to(int col, int row) { plat::screen().move_to(col, row); }
int where_x() { return plat::screen().where_x(); }
int where_y() { return plat::screen().where_y(); }
void set_text_color(int fg) { plat::screen().set_text_color(fg); }
void set_background(int bg) { plat::screen().set_background(bg); }
void set_highlight(bool on) { plat::screen().set_highlight(on); }
void clear() { plat::screen().clear(); }
void put(uint8_t byte) { plat::screen().put(byte); }
void write(std::string_view bytes) { plat::screen().write(bytes); }

void print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  plat::screen().vprint(format, args);
  va_end(args);
}

void bell() { put(7); }

void set_cursor_shape(int start_line, int end_line) {
  plat::screen().set_cursor_shape(start_line, end_line);
}

uint16_t read_key() {
  auto& console = active();
  return console.device->read_key(console.screen);
}

// An extended key's scan code left by read_char counts as waiting, as the
// console status test reports it.
bool key_waiting() {
  auto& console = active();
  return console.pending_scan >= 0 || console.device->key_waiting();
}

int read_char() {
  auto& console = active();
  if (console.pending_scan >= 0) {
    const int scan = console.pending_scan;
    console.pending_scan = -1;
    return scan;
  }
  const uint16_t key = console.device->read_key(console.screen);
  const int character = key & 0xFF;
  if (character == 0) console.pending_scan = key >> 8;
  return character;
}

void flush() {
  auto& console = active();
  console.device->present(console.screen);
}

}  // namespace con

// A small program for the terminal tests: draws known cells through the
// console model on the real terminal and logs every key code it reads.
// Usage: term_probe LOGFILE. 'q' ends it normally, 'b' rings the bell,
// 'h' hides the cursor, 'w' works (presenting, reading no keys) until the
// file LOGFILE.stop appears; leaving through the too-small message logs
// "left" and ends it normally.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/console.h"
#include "platform/process.h"
#include "platform/terminal.h"

namespace {

const char* g_log_path = nullptr;

// Appends one line to the log; a log that cannot be written ends the probe.
void log_line(const char* text) {
  std::FILE* log = std::fopen(g_log_path, "a");
  if (log == nullptr) plat::exit_program(3);
  const bool written = std::fputs(text, log) >= 0;
  if (std::fclose(log) != 0 || !written) plat::exit_program(3);
}

// Row 1: a double-line box corner run; row 2: single-line pieces; row 4:
// the sixteen foregrounds on blue; row 5: the eight backgrounds; row 6: a
// highlighted "BAR" white on blue, a blank, a black full block and a black
// K on cyan; the bottom-right cell; the cursor left
// at (40, 12).
void draw_known_cells() {
  con::set_window(1, 1, 80, 25);
  con::set_text_color(7);
  con::set_background(0);
  con::clear();
  con::set_text_color(11);
  con::set_background(3);
  con::move_to(1, 1);
  con::write("\xC9\xCD\xCD\xBB\xDF\xDC\xDB\xB0\xF0");
  con::move_to(1, 2);
  con::write("\xDA\xC4\xBF\xB3\xC0\xD9\x11\x10\x82");
  con::set_background(1);
  for (int fg = 0; fg < 16; ++fg) {
    con::set_text_color(fg);
    con::move_to(1 + fg, 4);
    con::put(static_cast<uint8_t>("0123456789ABCDEF"[fg]));
  }
  con::set_text_color(15);
  for (int bg = 0; bg < 8; ++bg) {
    con::set_background(bg);
    con::move_to(1 + bg, 5);
    con::put(static_cast<uint8_t>('0' + bg));
  }
  con::set_text_color(15);
  con::set_background(1);
  con::move_to(1, 6);
  con::set_highlight(true);
  con::write("BAR");
  con::set_highlight(false);
  con::put(' ');
  con::set_text_color(0);
  con::put(0xDB);  // a shadow cell
  con::set_background(3);
  con::put('K');   // black text on cyan
  con::set_text_color(14);
  con::set_background(4);
  con::move_to(80, 25);
  con::put('Z');
  con::set_text_color(7);
  con::set_background(0);
  con::move_to(40, 12);
}

// Shows the last key on row 20, so each key also changes the screen.
void show_key(uint16_t key) {
  const int x = con::where_x(), y = con::where_y();
  con::move_to(1, 20);
  con::print("key %04x", key);
  con::move_to(x, y);
}

// Long work that reads no keys but presents a counter on row 21, as the
// programs do while they compress; bounded to about ten seconds.
void work_until_stopped() {
  const std::string stop = std::string(g_log_path) + ".stop";
  for (int step = 0; step < 1000 && access(stop.c_str(), F_OK) != 0; ++step) {
    const int x = con::where_x(), y = con::where_y();
    con::move_to(1, 21);
    con::print("work %d", step);
    con::move_to(x, y);
    con::flush();
    usleep(10000);
  }
  log_line("worked\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  g_log_path = argv[1];
  std::unique_ptr<plat::TerminalDevice> terminal = plat::TerminalDevice::open();
  if (!terminal) return 4;
  plat::ConsoleScope scope(*terminal);
  draw_known_cells();
  con::flush();
  log_line("ready\n");
  for (;;) {
    uint16_t key = 0;
    try {
      key = con::read_key();
    } catch (const plat::LeaveProgram&) {
      log_line("left\n");
      return 0;
    }
    char line[16];
    std::snprintf(line, sizeof line, "%04x\n", key);
    log_line(line);
    if (key == 0x1071) break;  // 'q'
    if (key == 0x3062) con::bell();  // 'b'
    if (key == 0x2368) con::set_cursor_shape(0x20, 0);  // 'h'
    if (key == 0x1177) work_until_stopped();             // 'w'
    show_key(key);
  }
  return 0;
}

// QUARDEL's entry: the start-up drive and directory, the sentinel test, the
// not-initialized notice, the program's one loop and the exit steps.
#include "quardel/entry.h"

#include <cstring>

#include "cipher/keyblock.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/keycodes.h"
#include "textui/frame.h"

namespace quardel {

int16_t defaultdrv = 0;
char defaultpth[128] = {};

namespace {

constexpr size_t kPathBuffer = 128;

// The notice's lines in its window (5, 5, 75, 20); each empty row comes from
// a second line feed.
constexpr char kNoticeText[] =
    "N O T E:\r\n"
    "~~~~~~~~\r\n"
    "\n"
    "This copy of Quardel has not been initialized. Until you run the\r\n"
    "initialization program, Quardel will default to this screen and then\r\n"
    "exit.\r\n"
    "\n"
    "Before you initialize Quardel, read through the file README!.NOW.\r\n"
    "If you ignore the information in the README!.NOW file, you could\r\n"
    "make a costly mistake.\r\n"
    "\n";
constexpr char kNoticeLastLine[] = "Press Esc to exit to DOS.\r\n";

// Waits for Esc. The scan code that follows an extended key's 0 is taken
// with it, so no extended key can pass for Esc.
void wait_for_esc() {
  for (;;) {
    const int ch = con::read_char();
    if (ch == plat::keys::kEscapeChar) return;
    if (ch == 0) static_cast<void>(con::read_char());
  }
}

// Copies the browser's path into the loop's buffer; false for a path that
// does not fit, which must not reach the pipeline cut short.
bool take_path(const std::string& path, char (&buf)[kPathBuffer]) {
  if (path.size() >= kPathBuffer) return false;
  std::memcpy(buf, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

void reset_entry_state() {
  defaultdrv = 0;
  std::memset(defaultpth, 0, sizeof(defaultpth));
}

void record_start() {
  defaultdrv = static_cast<int16_t>(dos::current_drive());
  std::strcpy(defaultpth, "X:\\");
  defaultpth[0] = static_cast<char>('A' + defaultdrv);
  const std::string dir = dos::current_dir(defaultdrv).value_or("");
  std::strncat(defaultpth, dir.c_str(), sizeof(defaultpth) - std::strlen(defaultpth) - 1);
}

int oops() {
  con::bell();
  textui::showscrn(2);
  con::set_window(1, 3, 80, 23);
  con::set_text_color(15);
  con::set_background(1);
  textui::curoff();
  con::clear();
  con::set_window(5, 5, 75, 20);
  con::write(kNoticeText);
  con::set_text_color(14);
  con::write(kNoticeLastLine);
  wait_for_esc();
  return 0;
}

void mainloop(const Browser& browser, const Pipeline& pipeline) {
  char buf[kPathBuffer] = {};
  int x = 1;
  while (x != 0) {
    if (!take_path(browser(), buf)) continue;  // back to the browser
    x = buf[0] == '\0' ? 0 : pipeline(buf);
    if (x == 4) x = 0;
  }
}

bool exit_steps() {
  con::set_window(1, 1, 80, 25);
  const bool drive_back = dos::select_drive(defaultdrv).ok();
  const bool dir_back = dos::change_dir(defaultpth).ok();
  textui::curon();
  con::set_text_color(7);
  con::set_background(0);
  con::clear();
  con::flush();
  return drive_back && dir_back;
}

void entry(std::span<const uint8_t> mutate, const Browser& browser, const Pipeline& pipeline) {
  record_start();
  const int x = cipher::holds_sentinel(mutate) ? oops() : 1;
  if (x != 0) mainloop(browser, pipeline);
  // Nothing is left to tell if the start-up directory has gone meanwhile.
  static_cast<void>(exit_steps());
}

}  // namespace quardel

// The scrolling pick list: page and bar drawing, and the key loop that moves
// the bar, marks items and picks one.
#include "textui/pick.h"

#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "platform/keycodes.h"
#include "textui/drives.h"
#include "textui/frame.h"

namespace textui {
namespace {

namespace keys = plat::keys;

constexpr unsigned char kMark = 0x04;  // small diamond in front of a marked text
constexpr int kMaxPad = 80;
constexpr int kMarkBuffer = 60;

// The list being shown and the bar: count the highlighted item, z the item
// on the top visible row.
struct Menu {
  char** ptr;
  int fg, a, b, c, d;
  int hghclr, lowclr, bkclr, txclr;
  int count = 0;
  int z = 0;
  [[nodiscard]] int rows() const { return b - a - 1; }
  [[nodiscard]] int bar_row() const { return a + 1 + count - z; }
};

// Item i as a line on its row: four blanks, the text (cut to the frame's
// width), then blanks up to column d - 1.
void draw_item(char** ptr, int a, int c, int d, int z, int i) {
  const int room = d - c - 5 > 0 ? d - c - 5 : 0;
  const int length = static_cast<int>(std::strlen(ptr[i]));
  const int shown = length < room ? length : room;
  int pad = room - shown;
  if (pad > kMaxPad) pad = kMaxPad;
  char temp[kMaxPad + 1];
  std::memset(temp, ' ', static_cast<size_t>(pad));
  temp[pad] = '\0';
  con::move_to(c + 1, a + 1 + i - z);
  con::print("    %.*s%s", shown, ptr[i], temp);
}

void redraw(const Menu& m) {
  menudo(m.ptr, m.a, m.b, m.c, m.d, m.z, m.count, m.hghclr, m.lowclr, m.bkclr, m.txclr);
}

[[nodiscard]] bool is_marked(const char* text) {
  return static_cast<unsigned char>(text[0]) == kMark;
}

// Drops the first two bytes (the mark), or what there is of them.
void unmark(char* text) {
  const size_t length = std::strlen(text);
  const size_t cut = length < 2 ? length : 2;
  std::memmove(text, text + cut, length - cut + 1);
}

void mark(char* text) {
  char buffer[kMarkBuffer];
  std::snprintf(buffer, sizeof buffer, "%c %s", kMark, text);
  std::memcpy(text, buffer, std::strlen(buffer) + 1);
}

// The bar one item further down: wraps to the top of the first page after
// the last item, and scrolls by one row from the bottom visible row.
void advance(Menu& m) {
  const bool on_bottom = m.bar_row() == m.b - 1;
  ++m.count;
  if (m.count == m.fg) {
    m.count = 0;
    m.z = 0;
  } else if (on_bottom) {
    ++m.z;
  }
}

void move_up(Menu& m) {
  const bool on_top = m.bar_row() == m.a + 1;
  --m.count;
  if (m.count < 0) {
    m.count = m.fg - 1;
    m.z = m.rows() < m.fg ? m.fg - m.rows() : 0;
  } else if (on_top && m.z > 0) {
    --m.z;
  }
  redraw(m);
}

void move_down(Menu& m) {
  advance(m);
  redraw(m);
}

// Space: marks or unmarks the bar's item (an item starting with a backslash
// only rings the bell), shows it briefly in white on grey, and moves on. The
// page that follows is drawn in grey on black, the colours then current.
void toggle_mark(Menu& m) {
  char* item = m.ptr[m.count];
  if (is_marked(item)) {
    unmark(item);
  } else if (item[0] == '\\') {
    con::bell();
  } else {
    mark(item);
  }
  con::move_to(7, m.bar_row());
  con::set_text_color(15);
  con::set_background(7);
  con::print("   %s", item);
  con::set_text_color(7);
  con::set_background(0);
  move_down(m);
}

// Moves the bar to the first item whose first byte is kbd, bytes above 0x60
// folded down by 0x20; an item beyond the first page comes on the bottom row.
void jump(Menu& m, unsigned char kbd) {
  if (kbd > 0x60) kbd = static_cast<unsigned char>(kbd - 0x20);
  for (int code = 0; code < m.fg; ++code) {
    if (static_cast<unsigned char>(m.ptr[code][0]) != kbd) continue;
    m.count = code;
    m.z = code > m.rows() - 1 ? code - (m.rows() - 1) : 0;
    redraw(m);
    return;
  }
}

}  // namespace

void menudraw(char** ptr, int a, int b, int c, int d, int z) {
  for (int i = z; i <= z + b - a - 2; ++i) draw_item(ptr, a, c, d, z, i);
}

void menudo(char** ptr, int a, int b, int c, int d, int z, int count, int hghclr, int lowclr,
            int bkclr, int txclr) {
  menudraw(ptr, a, b, c, d, z);
  con::set_text_color(hghclr);
  con::set_background(lowclr);
  con::set_highlight(true);  // the bar stands out without colours too
  draw_item(ptr, a, c, d, z, count);
  con::set_highlight(false);
  con::set_text_color(txclr);
  con::set_background(bkclr);
}

int scrlmenu(char** ptr, int fg, int a, int b, int c, int d, int typ, int hghclr, int lowclr,
             int frclr, int bkclr, int txclr, const BarWatch& watch) {
  if (fg < 1) return kPickEscape;
  if (b - a - 1 > fg) b = a + 1 + fg;
  Menu m{ptr, fg, a, b, c, d, hghclr, lowclr, bkclr, txclr};
  curoff();
  con::set_text_color(frclr);
  con::set_background(bkclr);
  box(a, b, c, d, typ);
  con::set_text_color(0);
  menudraw(ptr, a, b, c, d, 0);
  redraw(m);

  int pd = 1;
  while (pd == 1) {
    if (watch) watch(m.count);
    const scan sc{static_cast<uint16_t>(getkey())};
    const int code = sc.character() == 0 ? 1 : 0;
    const unsigned char kbd = code == 1 ? sc.scancode() : sc.character();
    if (code == 1) {
      switch (kbd) {
        case keys::scan_of(keys::kUp): move_up(m); break;
        case keys::scan_of(keys::kDown): move_down(m); break;
        case keys::scan_of(keys::kF10): cgdrv(); return kPickDriveChanged;
        default: break;
      }
    } else {
      switch (kbd) {
        case keys::char_of(keys::kEnter):
          if (is_marked(ptr[m.count])) unmark(ptr[m.count]);
          pd = 0;
          break;
        case keys::char_of(keys::kEscape):
          pd = 0;
          m.fg = -1;
          break;
        case keys::char_of(keys::kSpace):
          if (c != 35) toggle_mark(m);
          break;
        default: jump(m, kbd); break;
      }
    }
  }
  return m.fg > -1 ? m.count : kPickEscape;
}

}  // namespace textui

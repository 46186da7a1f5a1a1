// The screen frame, framed boxes with shadows, the cursor switch and the key
// read that every screen is built from.
#include "textui/frame.h"

#include <string_view>

#include "platform/console.h"

namespace textui {

int curs = 1;

void reset_cursor_state() { curs = 1; }

namespace {

constexpr int kFrameText = 11;      // light cyan
constexpr int kFrameBack = 3;       // cyan
constexpr int kShadowColour = 0;    // black
constexpr uint8_t kTopBorder = 0xDF;     // upper half block
constexpr uint8_t kBottomBorder = 0xDC;  // lower half block
constexpr uint8_t kShadow = 0xDB;        // full block

// 27 blanks, four triple bars, the name spaced out, four triple bars: 52 cells.
constexpr std::string_view kBanner =
    "                           \xF0\xF0\xF0\xF0  Q U A R D E L  \xF0\xF0\xF0\xF0";
// 58 cells from column 12; \x11\xC4\xC4\xD9 draws the Enter key.
constexpr std::string_view kBrowserFooter =
    "[F10] change drive         \x11\xC4\xC4\xD9 select         [Esc] quit ";
constexpr std::string_view kCodeEntryFooter = "Type your encryption key and press ENTER";

static_assert(kBanner.size() == 52);
static_assert(kBrowserFooter.size() == 58);
static_assert(kCodeEntryFooter.size() == 40);

struct BoxStyle {
  uint8_t lftop, rgtop, lfbtm, rgbtm, hzlin, vtlin;
};

// Style numbers 1-4: double, single, double vertical, single vertical.
constexpr BoxStyle kBoxStyles[] = {
    {0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA},
    {0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3},
    {0xD6, 0xB7, 0xD3, 0xBD, 0xC4, 0xBA},
    {0xD5, 0xB8, 0xD4, 0xBE, 0xCD, 0xB3},
};

void put_at(int col, int row, uint8_t ch) {
  con::move_to(col, row);
  con::put(ch);
}

void write_footer(int flg) {
  if (flg == 1) {
    con::move_to(12, 24);
    con::write(kBrowserFooter);
  } else if (flg == 3) {
    con::move_to(20, 24);
    con::write(kCodeEntryFooter);
  }
}

void draw_frame(int tr, int br, int ls, int rs, const BoxStyle& style) {
  put_at(ls, tr, style.lftop);
  put_at(rs, tr, style.rgtop);
  put_at(ls, br, style.lfbtm);
  put_at(rs, br, style.rgbtm);
  for (int row = tr + 1; row <= br - 1; ++row) {
    put_at(ls, row, style.vtlin);
    put_at(rs, row, style.vtlin);
  }
  for (int col = ls + 1; col <= rs - 1; ++col) {
    put_at(col, tr, style.hzlin);
    put_at(col, br, style.hzlin);
  }
}

// An L of full blocks one cell down and right of the frame.
void draw_shadow(int tr, int br, int ls, int rs) {
  for (int row = tr + 1; row <= br; ++row) put_at(rs + 1, row, kShadow);
  for (int col = ls + 1; col <= rs + 1; ++col) put_at(col, br + 1, kShadow);
}

}  // namespace

void showscrn(int flg) {
  con::set_text_color(kFrameText);
  con::set_background(kFrameBack);
  con::clear();
  con::move_to(1, 2);
  con::write(kBanner);
  write_footer(flg);
  // The last cell written is (80, 25); writing never scrolls, so the frame
  // stays in place.
  for (int x = 1; x <= 80; ++x) {
    put_at(x, 1, kTopBorder);
    put_at(x, 25, kBottomBorder);
  }
}

void box(int tr, int br, int ls, int rs, int typ) {
  if (typ < 1 || typ > 4) return;
  draw_frame(tr, br, ls, rs, kBoxStyles[typ - 1]);
  con::set_text_color(kShadowColour);
  draw_shadow(tr, br, ls, rs);
}

void curoff() {
  if (curs != 0) {
    con::set_cursor_shape(0x20, 0);
    curs = 0;
  }
}

void curon() {
  if (curs == 0) {
    con::set_cursor_shape(6, 7);
    curs = 1;
  }
}

int getkey() { return con::read_key(); }

}  // namespace textui

// The screen frame, framed boxes with shadows, the cursor switch and the key
// read that every screen is built from.
#pragma once

#include <cstdint>

namespace textui {

// Whether the cursor is shown (1) or hidden (0); only curoff/curon change it.
extern int curs;
// Puts curs back to its start value (for tests).
void reset_cursor_state();

// Key codes: high byte scan code, low byte character.
struct scan {
  uint16_t c = 0;
  [[nodiscard]] uint8_t character() const { return static_cast<uint8_t>(c & 0xFF); }
  [[nodiscard]] uint8_t scancode() const { return static_cast<uint8_t>(c >> 8); }
};

// Paints the frame in the current (full-screen) window: borders on rows 1 and
// 25, the banner on row 2, the footer of screen `flg` on row 24 (1 browser,
// 3 code entry, else none). Leaves light cyan on cyan.
void showscrn(int flg);
// Draws a frame in style typ (1 double, 2 single, 3 and 4 mixed) with sides on
// rows tr, br and columns ls, rs of the current window, and a black shadow one
// cell right and down. Leaves the foreground black. Any other style number
// draws nothing and changes nothing.
void box(int tr, int br, int ls, int rs, int typ);
void curoff();  // hides the cursor if shown
void curon();   // shows the cursor (lines 6-7) if hidden
// Waits for a key and returns its key code.
[[nodiscard]] int getkey();

}  // namespace textui

// The scrolling pick list: a framed single-column list with a highlight bar,
// wrap-around, first-character jump, marks, and the change-drive key.
#pragma once

#include <functional>

namespace textui {

// scrlmenu's results besides a picked index.
inline constexpr int kPickEscape = -1;        // Esc, or no items
inline constexpr int kPickDriveChanged = -2;  // F10, after the change-drive prompt

// Called with the bar's item once the list is first drawn and after every
// key that leaves the list up; it may write elsewhere on the screen, and
// must leave the colours and the cursor as it found them.
using BarWatch = std::function<void(int count)>;

// Draws items z to z + b - a - 2 on rows a + 1 to b - 1, each as a line of
// d - c - 1 cells from column c + 1: four blanks, the text, blank padding.
// Uses the current colours; leaves the cursor behind the last line (column d).
void menudraw(char** ptr, int a, int b, int c, int d, int z);

// Draws the page from item z, then item `count` as the bar in hghclr on
// lowclr; leaves txclr on bkclr current and the cursor on the bar's row, in
// column d.
void menudo(char** ptr, int a, int b, int c, int d, int z, int count, int hghclr, int lowclr,
            int bkclr, int txclr);

// Shows the fg items of ptr in a frame of style typ (rows a to b, columns c to
// d, frclr on bkclr) and runs the key loop: Up/Down move the bar (wrapping,
// scrolling by one row), a character jumps to the first item starting with it
// (a-z folded to A-Z), Space marks or unmarks the item and moves on (not when
// c is 35; items starting with a backslash only ring the bell), Enter picks.
// Returns the picked index (its mark removed), -1 for Esc, or -2 for F10 after
// the change-drive prompt has run. Hides the cursor and leaves it hidden;
// after Enter or Esc txclr on bkclr is current, after F10 7 on 0.
// Item texts are rewritten in place by marking: each buffer holds two bytes
// more than its text, and a marked text is at most d - c - 5 bytes (at most
// 59). A frame with more rows than items is cut to the items; no items at all
// gives -1 and draws nothing.
int scrlmenu(char** ptr, int fg, int a, int b, int c, int d, int typ, int hghclr, int lowclr,
             int frclr, int bkclr, int txclr, const BarWatch& watch = {});

}  // namespace textui

// The single-line editor used by the code entry and the drive prompts.
#pragma once

namespace textui {

// What ended an edit, as edit returns it.
inline constexpr int kEditEscape = -1;
inline constexpr int kEditUp = 1;
inline constexpr int kEditEnter = 2;  // Enter, or Down
inline constexpr int kEditF10 = 3;

// Edits the zero-terminated `text` in place at the cursor, at most lm (1-44)
// characters. With fg < 5, Up, Down and F10 end the edit too. Returns -1 for
// Esc, 2 for Enter (and Down), 1 for Up, 3 for F10.
// The buffer holds at least lm + 1 bytes and the initial text's length + 1;
// a limit above 44 counts as 44. The text is drawn from the cursor in the
// current colours and only the cells from a change to one past the old end
// are rewritten; every byte but 0, 8, 13 and 27 is taken as a character. On
// return the buffer holds the text as edited, whichever key ended it.
int edit(int fg, int lm, unsigned char* text);

}  // namespace textui

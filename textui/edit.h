// The single-line editor used by the code entry and the drive prompts.
#pragma once

namespace textui {

// Edits the zero-terminated `text` in place at the cursor, at most lm (1-44)
// characters. With fg < 5, Up, Down and F10 end the edit too. Returns -1 for
// Esc, 2 for Enter (and Down), 1 for Up, 3 for F10.
int edit(int fg, int lm, unsigned char* text);

}  // namespace textui

// The two drive prompts of the browser: the empty-disk prompt and the
// change-drive prompt, each asking for one drive letter and selecting it.
#pragma once

namespace textui {

// The empty-disk prompt: a single-line box (rows 10-16, columns 40-76 of the
// work area, cyan, with shadow) saying "Disk is empty." and asking for a drive
// letter with the editor. Enter selects the typed letter's drive, ringing the
// bell when that drive cannot be made current; Esc changes nothing. Leaves the
// box on the screen, the cursor hidden and white (15) on cyan (3) current.
void blank();

// The change-drive prompt: a single-line box (rows 11-15, columns 40-75 of the
// work area) asking for a drive letter, selected as in blank(). Leaves the box
// on the screen, the cursor hidden and light grey (7) on black (0) current.
void cgdrv();

}  // namespace textui

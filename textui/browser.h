// The file browser: lists the current directory in the pick list, follows
// directory picks and drive changes, and hands back the picked file.
#pragma once

#include <string>
#include <string_view>

#include "platform/chosen_file.h"

namespace textui {

// Returns the full DOS path of the picked file (at most 127 characters), or
// an empty text when the user pressed Esc. Leaves the file's directory
// current, the cursor shown, the full-screen window set and the pick list's
// colours (txclr on bkclr) current.
std::string wrkfile(int typ, int bkgrdclr, int hghclr, int lowclr, int frclr, int bkclr, int txclr);

// One listing of the current directory ("." left out, up to 32767 rows, in
// byte order; a file of 4 GiB or more with its full size) in the pick list,
// with the path cut from the left behind "..." when it is too long for its
// row, and below it, while the bar is on a row whose name is an alias, a
// Name row with the real name; writes the result path into temp (128 bytes)
// and returns 0 (file picked; temp empty after Esc) or 1 (directory picked,
// or temp empty after F10 or the empty-disk prompt). A pick whose path would
// pass 127 characters rings the bell and gives 1 with temp empty, except the
// parent row, which then gives the parent directory's own path.
int getfile(char* temp, int typ, int hghclr, int lowclr, int frclr, int bkclr, int txclr);

// Makes the next listing say, on a free row (from column 41 of work-area row
// 5) until the first key, what the last operation did: `done` ("Encrypted",
// "Decoded") and the real name of the chosen file `fname`; and, where
// `detail` is given, on the free row below it (work-area row 6) that text
// (what a modern file's recovery data repaired).
void set_done_note(std::string_view done, const plat::ChosenFile& fname, std::string_view detail = {});

// Makes every listing from now on say, on a free row (from column 41 of
// work-area row 7), `note` (the format new files are written in, when it is
// not the compatible one); empty shows nothing there.
void set_format_note(std::string_view note);

// Forgets the done note and the format note, as the program starts
// without either.
void reset_notes();

// Orders fg texts ascending by unsigned bytes (Shell sort).
void sort(char** ptr, int fg);

}  // namespace textui

// The action menu drawn over the file browser's screen, and the notices
// (wrong code, not encrypted, damaged, failed or stopped operation) drawn over the code entry screen.
#pragma once

#include <string_view>

#include "platform/chosen_file.h"

namespace quardel {

// Asks what to do with the chosen file `fname`: 1 encrypt,
// 2 decode, 3 back to the browser, 4 quit. Expects the browser's screen on
// display and its cyan as the current background, which the prompt on row 24
// takes; warns (with a bell) when the file already carries the signature.
// Leaves the work-area window current, white on blue, the cursor hidden.
int menu(const plat::ChosenFile& fname);

// The wrong-code notice. Closes and deletes nothing: the road that found the
// code wrong has already cleaned up. Returns when Esc is pressed, leaving the
// notice on screen, the cursor hidden and yellow on red current.
void yikes();

// The not-encrypted notice for the file `fname`; otherwise as yikes().
void warncrypt(const char* fname);

// The notice for a modern file `fname` that failed its check while it was
// decoded (a changed byte, a cut): nothing was written, the file is
// unchanged. Otherwise as yikes().
void damagenote(const char* fname);

// The notice for an operation that failed: `what` (a short text of the
// road's own) saying what failed, in one or two lines inside the frame (a
// path in it cut from the left to keep the file's name, a longer text cut
// at its end), then whether the file is unchanged or, with
// `file_changed`, was changed. Each of `paths` that stands in `what` (a
// host path may hold blanks) is kept one word, as a path without blanks is.
// Otherwise as yikes().
void failnote(std::string_view what, bool file_changed = false, const std::vector<std::string>& paths = {});

// The notice for a file that another program changed, replaced or linked
// while the road ran: `what` and `paths` as failnote shows them, then that
// QUARDEL left the file as it is. Otherwise as yikes().
void changenote(std::string_view what, const std::vector<std::string>& paths = {});

// The notice for an operation on `fname` that Esc stopped: the road rolled
// back and the file is unchanged. Otherwise as yikes().
void stopnote(const char* fname);

// The notice at start-up for an operation that a crash cut short: "!! " and
// the file's path (its end, where it is too long), then `what` (what was
// done) and `files` (the names cleaned up or left), a line each, cut to the
// frame. Otherwise as yikes().
void recovernote(std::string_view file, std::string_view what, std::string_view files);

}  // namespace quardel

// The format new files are written in, chosen once at start: the one place
// the screens, encrypt and recode ask. The command line's --format, or the
// QUARDEL_FORMAT setting the launcher passes on, chooses it (cmdline.h).
#pragma once

#include <string>

#include "cipher/write_format.h"

namespace quardel {

// The format choose_format() chose; compatible until then.
[[nodiscard]] cipher::WriteFormat chosen_format();

// Chooses `format` for the rest of the run.
void choose_format(cipher::WriteFormat format);
// Forgets the choice, as at program start (for tests).
void forget_format_choice();

// What the file browser says of the chosen format (textui::set_format_note),
// in code page 437: "Format ──► modern" for the modern format, nothing for
// the compatible one, so that the screens stay as they always were.
[[nodiscard]] std::string format_note();

}  // namespace quardel

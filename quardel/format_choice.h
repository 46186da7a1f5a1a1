// The format new files are written in, the Argon2id limits of a modern
// file's key, and whether compatible files are refused, chosen once at
// start: the one place the screens, encrypt, decode, check and recode ask.
// The command line's --format, --kdf and --allow-compatible, or the
// QUARDEL_FORMAT setting the launcher passes on, choose them (cmdline.h).
#pragma once

#include <string>

#include "cipher/kdf_limits.h"
#include "cipher/write_format.h"

namespace quardel {

// The format choose_format() chose; compatible until then.
[[nodiscard]] cipher::WriteFormat chosen_format();
// The limits choose_limits() chose; moderate until then.
[[nodiscard]] cipher::modern::Params chosen_limits();
// Whether compatible files are refused (choose_compatible_refused()); no
// until then.
[[nodiscard]] bool compatible_refused();

// Chooses `format` for the rest of the run.
void choose_format(cipher::WriteFormat format);
// Chooses the limits modern files are written with for the rest of the run.
void choose_limits(const cipher::modern::Params& limits);
// Chooses whether decoding, checking and recoding refuse compatible files
// for the rest of the run.
void choose_compatible_refused(bool refused);
// Forgets the choices, as at program start (for tests).
void forget_format_choice();

// What the file browser says of the chosen format (textui::set_format_note),
// in code page 437: "Format ──► modern" for the modern format, nothing for
// the compatible one, so that the screens stay as they always were.
[[nodiscard]] std::string format_note();

}  // namespace quardel

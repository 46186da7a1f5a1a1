// The format new files are written in, chosen once at start: the one place
// the screens, encrypt and recode ask. The QUARDEL_FORMAT environment
// variable gives the default (the launcher passes it on), the command line
// may choose over it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cipher/modern_file.h"

namespace quardel {

// The format `name` names: "modern" or "compatible", in any case.
[[nodiscard]] std::optional<cipher::FileFormat> format_named(std::string_view name);

// The format chosen by choose_format(), else the one QUARDEL_FORMAT names,
// else compatible (also when QUARDEL_FORMAT names neither format).
[[nodiscard]] cipher::FileFormat chosen_format();

// Chooses `format` (compatible or modern) over QUARDEL_FORMAT, for the rest
// of the run.
void choose_format(cipher::FileFormat format);
// Forgets the choice, as at program start (for tests).
void forget_format_choice();

// What the file browser says of the chosen format (textui::set_format_note),
// in code page 437: "Format ──► modern" for the modern format, nothing for
// the compatible one, so that the screens stay as they always were.
[[nodiscard]] std::string format_note();

}  // namespace quardel

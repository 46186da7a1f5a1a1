// Names from outside the program (file names, paths read back from the
// journal) made safe to put on a terminal line: nothing in a name can end
// the line, forge another one or drive the terminal.
#pragma once

#include <string>
#include <string_view>

namespace plat {

// `name` with every byte or character that is not plainly printed escaped:
// the C0 controls and DEL as \n, \t, \r or \xHH (\x1b for Esc), the C1
// controls and the invisible marks that reorder a line (U+200E, U+200F,
// U+202A to U+202E, U+2066 to U+2069) as the bytes of their UTF-8 form
// (\xc2\x9b), and each byte that is not part of valid UTF-8 as \xHH.
// Everything else, a backslash included, stays as it is, so that escaping
// an escaped name again changes nothing.
[[nodiscard]] std::string shown_name(std::string_view name);

}  // namespace plat

// Whether the terminal type that TERM names can show the full screen, and
// what to tell the user when it cannot.
#pragma once

#include <string>

namespace plat {

// Looks `term` (TERM's value; null when unset) up in the terminfo database.
// Returns an empty text for a type that can place the cursor anywhere, and
// otherwise one sentence for the user saying what is wrong and what to do:
// TERM unset or empty, a type no terminfo entry describes, no terminfo
// database at all, or a type without cursor addressing (dumb, hard-copy).
[[nodiscard]] std::string terminal_type_problem(const char* term);

}  // namespace plat

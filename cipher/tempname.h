// The names of the roads' temporaries beside the chosen file, and their
// creation under a free name: new, private, never over an existing entry.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace cipher {

// The cipher pass's temporary, in the current directory.
inline constexpr char kCipherTemp[] = "e$n$c$r$.tmp";
// How many names are tried for one temporary before giving up.
inline constexpr int kTempCandidates = 100;

// `compfle`: the chosen DOS path cut at its first '.' (which may lie in a
// directory name, putting it in that directory's parent), then ".$$$".
[[nodiscard]] std::string compfle_name(std::string_view fname);

// The nth name tried for the temporary `name` (which ends in a three-letter
// extension): the name itself for 0, else the extension's first character and
// the two digits of n ("X.$$$" -> "X.$07", "e$n$c$r$.tmp" -> "e$n$c$r$.t07").
[[nodiscard]] std::string temp_candidate(std::string_view name, int n);

// A temporary of a road: its DOS name (for notices) and its host path.
struct Temporary {
  std::string dos;
  std::string host;
};

struct CreatedTemporary {
  Temporary names;
  plat::File file;  // open for writing, empty
};

// Creates the temporary `name` new and readable by the owner only, under the
// first candidate name that is free; a name that is taken (by any entry,
// links included) is never opened. Empty, with errno set, when the directory
// cannot be resolved, a creation fails otherwise, or no candidate is free.
[[nodiscard]] std::optional<CreatedTemporary> create_temporary(std::string_view name);

}  // namespace cipher

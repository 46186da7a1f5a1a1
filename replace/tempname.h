// The names of the roads' temporaries beside the chosen file, and their
// creation under a free name: new, private, never over an existing entry.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace replace {

// An encryption's result temporary, beside the chosen file.
inline constexpr char kCipherTemp[] = "e$n$c$r$.tmp";
// How many names are tried for one temporary before giving up.
inline constexpr int kTempCandidates = 100;

// `compfle`: the chosen DOS path cut at its first '.' (which may lie in a
// directory name, putting it in that directory's parent), then ".$$$".
[[nodiscard]] std::string compfle_name(std::string_view fname);
// The directory part of a DOS path up to and with its last backslash (or the
// drive's colon); "" when it has none.
[[nodiscard]] std::string dos_dir_of(std::string_view fname);
// The temporaries of the chosen file `fname`, all in its own directory:
// compfle_name where that lies there, else the file's own name cut at its
// first '.' plus ".$$$"; and "e$n$c$r$.tmp".
[[nodiscard]] std::string compfle_beside(std::string_view fname);
[[nodiscard]] std::string cipher_temp_beside(std::string_view fname);

// The nth name tried for the temporary `name` (which ends in a three-letter
// extension): the name itself for 0, else the extension's first character and
// the two digits of n ("X.$$$" -> "X.$07", "e$n$c$r$.tmp" -> "e$n$c$r$.t07").
[[nodiscard]] std::string temp_candidate(std::string_view name, int n);

// A temporary of a road: its DOS name (for notices) and its host path.
struct Temporary {
  std::string dos;
  std::string host;
};

// For a chosen file named by a host path (`chosen.host`, known in texts as
// `chosen.dos`): the same temporaries, named by the same rules applied to the
// file's own name, both forms in the file's own directory.
[[nodiscard]] Temporary compfle_beside(const Temporary& chosen);
[[nodiscard]] Temporary cipher_temp_beside(const Temporary& chosen);

struct CreatedTemporary {
  Temporary names;
  plat::File file;  // open for writing, empty
};

// Told each candidate before it is tried; a failure stops the creation,
// which returns it.
using BeforeCreate = std::function<plat::Status(const Temporary& candidate)>;

// Creates the temporary `name` new, open for reading and writing and readable
// by the owner only, under the first candidate name that is free; a name that
// is taken (by any entry, links included) is never opened. Fails with the
// status of the creation (FileOp::open) when the directory cannot be resolved
// (the resolution's error), a creation fails otherwise, or no candidate is
// free (EEXIST); with the status `before` returns when it refuses.
[[nodiscard]] plat::Result<CreatedTemporary> create_temporary(std::string_view name,
                                                              const BeforeCreate& before = {});
// Gives the open file `file` (known as `from`) a second name under the first
// free candidate of `name`; the names as created. Fails as create_temporary,
// with FileOp::link.
[[nodiscard]] plat::Result<Temporary> create_link(std::string_view name, const plat::File& file,
                                                  const std::string& from,
                                                  const BeforeCreate& before = {});
// The same for a temporary named by both its forms (as compfle_beside(const
// Temporary&) gives them): each candidate is temp_candidate of both.
[[nodiscard]] plat::Result<CreatedTemporary> create_temporary(const Temporary& name,
                                                              const BeforeCreate& before = {});
[[nodiscard]] plat::Result<Temporary> create_link(const Temporary& name, const plat::File& file,
                                                  const std::string& from,
                                                  const BeforeCreate& before = {});

}  // namespace replace

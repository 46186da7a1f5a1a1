// The names of the roads' temporaries beside the chosen file, and their
// creation under a free name: new, private, never over an existing entry.
// Temporaries are named by host path alone, by the rules applied to the
// chosen file's own name, so that they need no DOS path of their own.
#pragma once

#include <limits.h>

#include <functional>
#include <string>
#include <string_view>

#include "platform/chosen_file.h"
#include "platform/file.h"

namespace replace {

// An encryption's result temporary, beside the chosen file.
inline constexpr char kCipherTemp[] = "e$n$c$r$.tmp";
// How many names are tried for one temporary before giving up.
inline constexpr int kTempCandidates = 100;

// The longest name a file system takes for one entry (NAME_MAX).
inline constexpr size_t kNameMax = NAME_MAX;

// `compfle`'s name: the file name `name` cut at its first '.', then ".$$$"
// ("notes.v2.txt" -> "notes.$$$", ".profile" -> ".$$$"). Where that would
// be longer than kNameMax, the base keeps its first 242 bytes (cut back to
// a whole UTF-8 character) and '~' with eight hex digits hashed from the
// whole name, so that the name fits and names sharing that start differ:
// "<242 bytes>~1a2b3c4d.$$$", 255 bytes. The original's second name is the
// same, and so recovery finds both by the journal's record.
[[nodiscard]] std::string compfle_name(std::string_view name);

// The nth name tried for the temporary `name` (which ends in a three-letter
// extension): the name itself for 0, else the extension's first character and
// the two digits of n ("X.$$$" -> "X.$07", "e$n$c$r$.tmp" -> "e$n$c$r$.t07").
[[nodiscard]] std::string temp_candidate(std::string_view name, int n);

// The candidate a road of a group in flight tries first for its
// temporaries, 0 to kTempCandidates - 1: spread by a hash of the chosen
// file's real name, so that the roads in flight at once in one directory
// seldom try the same names at the same time.
[[nodiscard]] int spread_candidate(std::string_view real_name);

// A temporary of a road: the name texts give it (beside the chosen file's
// shown name) and its host path.
struct Temporary {
  std::string shown;
  std::string host;
};

// The temporaries of the chosen file, both in its own directory: compfle's
// name of its real name, and "e$n$c$r$.tmp".
[[nodiscard]] Temporary compfle_beside(const plat::ChosenFile& chosen);
[[nodiscard]] Temporary cipher_temp_beside(const plat::ChosenFile& chosen);

struct CreatedTemporary {
  Temporary names;
  plat::File file;  // open for reading and writing, empty
};

// Told each candidate before it is tried; a failure stops the creation,
// which returns it, but for EEXIST: the candidate is known to be taken, and
// the next one is tried.
using BeforeCreate = std::function<plat::Status(const Temporary& candidate)>;

// Creates the temporary `name` new, open for reading and writing and readable
// by the owner only, under the first of its candidates (temp_candidate of
// both its forms) that is free, tried from the candidate `first` on (and on
// from 0 after the last); a name that is taken (by any entry, links
// included) is never opened. Fails with the status of the creation
// (FileOp::open), EEXIST when no candidate is free, or the status `before`
// returns when it refuses.
[[nodiscard]] plat::Result<CreatedTemporary> create_temporary(const Temporary& name,
                                                              const BeforeCreate& before = {}, int first = 0);
// Gives the open file `file` (known as `from`) a second name under the first
// free candidate of `name`; the names as created. Fails as create_temporary,
// with FileOp::link.
[[nodiscard]] plat::Result<Temporary> create_link(const Temporary& name, const plat::File& file,
                                                  const std::string& from, const BeforeCreate& before = {},
                                                  int first = 0);

}  // namespace replace

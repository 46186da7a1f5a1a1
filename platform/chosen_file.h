// The chosen file: the one value a pick of the browser or a file argument of
// the command line is resolved into where it enters, holding the name that
// texts give it, its host path and its real name. Every layer below takes
// this value; none resolves the same path again.
#pragma once

#include <string>
#include <string_view>

#include "platform/file.h"

namespace plat {

struct ChosenFile {
  // The name texts, notices and the journal give the file: the DOS path the
  // browser picked, or the argument as the command line gave it.
  std::string shown;
  // `shown` up to and with its last separator ("C:\DIR\", "sub/"); "" when
  // it has none.
  std::string shown_dir;
  // The absolute host path: its directories resolved, its last part as it
  // is (so that a link there is refused, not followed).
  std::string host_path;
  // The host directory that holds it.
  std::string host_dir;
  // The host's own name of the last part (bytes, usually UTF-8).
  std::string real_name;
  // Whether the last part of `shown` is a DOS alias of `real_name` (then the
  // screens show the real name beside it).
  bool alias = false;

  // The name texts give the file `name` (a host name) in the chosen file's
  // directory: `shown_dir` and `name`.
  [[nodiscard]] std::string shown_beside(std::string_view name) const;
};

// The file a DOS path names (the browser's pick), resolved once through the
// DOS view (dos::host_path_of). Fails with FileOp::stat and the resolution's
// error: ENOENT (no such entry), ENODEV (no such drive), ENAMETOOLONG (over
// 127 characters), EINVAL (a part that is no 8.3 name), ENOTDIR.
[[nodiscard]] Result<ChosenFile> choose_dos_path(std::string_view dos_path);

// The file a command line's argument names, from the current directory: the
// argument's directory resolved (links there followed), its own name taken
// as it is. "dir/", "." and ".." are resolved whole (and refused later as a
// directory). Fails with FileOp::stat and the error of resolving the
// directory (ENOENT for an empty argument).
[[nodiscard]] Result<ChosenFile> choose_argument(const std::string& argument);

// The file `name` found in the directory of `dir`, an argument's directory
// already resolved (as a walk of it lists its entries): shown as `dir` shows
// it, joined with '/', at the host path joined the same way.
[[nodiscard]] ChosenFile chosen_in(const ChosenFile& dir, const std::string& name);

}  // namespace plat

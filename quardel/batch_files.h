// The files a subcommand works on: its arguments resolved once into host
// paths and names safe to show, directories walked under --recursive, the
// same file named twice kept once, the program's own file and the personal
// copy refused, and each file looked at before any code is asked. Each file
// is either to be worked or already settled with the line it gets, in the
// one form of the command line's lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/chosen_file.h"
#include "platform/file.h"
#include "quardel/cmdline.h"
#include "quardel/exit_status.h"

namespace quardel {

// How one file of a batch counts in its summary.
enum class Tally { done, skipped, failed };

// The line of the command line about the file shown as `shown`:
// "quardel: FILE: REASON; FATE" (message_name() first), or without the
// fate when `fate` is empty.
[[nodiscard]] std::string file_line(std::string_view shown, std::string_view reason, std::string_view fate);

// What a batch says of a file without working on it, and for a failure, of
// what kind it is.
struct Settled {
  std::string line;
  Tally tally = Tally::failed;
  Failure failure = Failure::file;
};

struct BatchFile {
  plat::ChosenFile chosen;       // as named, or the walk's path below its argument; its
                                 // `shown` and `shown_dir` escaped (plat::shown_name)
  std::optional<plat::EntryStatus> entry;  // the entry the name held when listed (not followed)
  bool walked = false;           // found by walking a directory, not named
  std::optional<Settled> settled;
};

// The files of `request`, in order: each argument as named, or under
// --recursive a directory's regular files, sorted by name, each directory's
// own files and subdirectories in one order, at any depth. The walk follows
// no symbolic link, enters no other file system and no mount point (a bind
// mount of the same file system neither), and passes by hidden names and
// the roads' temporaries without a word; links, special files, other file
// systems and mount points it finds are settled as skipped, and a directory
// or file whose path is longer than a system call takes as failed. A file
// already listed (the same device and inode, by any path) is settled as
// skipped; the program's own file and the personal copy are settled as
// failed when encrypting or decoding, saying why.
// Every other file is looked at (look_at).
[[nodiscard]] std::vector<BatchFile> batch_files(const Request& request);

// The look at one listed file before its work, settling it when the work
// cannot go on: it must exist as a regular file that may be read and, to be
// worked in place, written, in a directory that may be written; and be
// encrypted (decode, check, recode) or, unless forced, not yet encrypted
// (encrypt in place). A walked file already as asked is skipped, a named
// one fails. Only advice: the roads check the file they pin again.
[[nodiscard]] std::optional<Settled> look_at(const BatchFile& file, const Request& request);

// Whether a walk passes the directory entry `name` by: a hidden name
// (beginning with '.', as the browser hides them) or one of the roads'
// temporaries ("*.$$$", "*.$NN", "e$n$c$r$.tmp", "e$n$c$r$.tNN").
[[nodiscard]] bool passed_by_walk(std::string_view name);

}  // namespace quardel

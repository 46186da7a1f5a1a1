// The subcommands encrypt, decode, check and recode: the files of a command
// line, one after another, through the same roads as the screens, with the
// code (recode: the old and the new code) from the terminal or a file
// descriptor and a line on stderr for each file. New files are written in
// the chosen format (quardel/format_choice.h).
// Nothing of the screen layer starts.
#pragma once

#include "cipher/keyblock.h"
#include "quardel/cmdline.h"

namespace quardel {

// Runs the subcommand of `request` (encrypt, decode, check or recode) with the key
// material `keys` (the program's own), after finishing or rolling back what
// operations cut short left behind, on the files batch_files() lists
// (quardel/batch_files.h). Encrypting refuses a file that already carries
// the signature unless `request.force`; under --recursive a walked file
// that encrypting or decoding would refuse that way is skipped, and a
// summary line counts what was done, skipped and failed. Every file is
// looked at first (look_at in quardel/batch_files.h): the files that cannot
// be worked are told at once, and the code is asked only when a file is
// left to work. Each line has the form of file_line(). Returns the exit
// status (quardel/exit_status.h): that of the worst failure of any file, 4
// when no code could be had, 1 when `keys` are a distribution copy's. One
// file's commit tail (the wipe of
// its original) runs while the next file runs its road; each file's line is
// told once its own tail has ended, in file order. Small files (those whose
// pass runs on the road's thread alone) that follow one another run many
// at once instead, sharing their syncs (replace/group_sync.h). A
// termination signal ends the program as it asks once the file under way
// (and the tail still running, or every small file in flight) is finished
// or rolled back; the files after it are not touched.
int run_batch(const Request& request, const cipher::KeyMaterial& keys);

}  // namespace quardel

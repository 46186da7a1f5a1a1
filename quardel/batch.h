// The subcommands encrypt, decode and check: the files of a command line,
// one after another, through the same roads as the screens, with the code
// from the terminal or a file descriptor and a line on stderr for each file.
// Nothing of the screen layer starts.
#pragma once

#include <string>

#include "replace/roads.h"
#include "quardel/cmdline.h"

namespace quardel {

// Runs the subcommand of `request` (encrypt, decode or check) with the key
// material `keys` (the program's own), after finishing or rolling back what
// operations cut short left behind. Returns the exit status: 0 when every
// file succeeded, 1 when any failed, no code could be had, or `keys` are a
// distribution copy's. A
// termination signal ends the program as it asks once the file under way is
// finished or rolled back; the files after it are not touched.
int run_batch(const Request& request, const cipher::KeyMaterial& keys);

}  // namespace quardel

// The code entry screen: the frame, the framed cyan panel naming the
// operation and the file, and the five-character code field.
#pragma once

#include "platform/chosen_file.h"
#include "quardel/code.h"

namespace quardel {

// Draws the code entry screen for `flag` (2 decode, else encrypt) and the
// chosen file `fname`, then reads the code into `code` until exactly five characters
// are entered (a shorter code rings the bell and empties the field and the
// buffer). Returns `flag` with the code and its zero byte in `code`, or 4 on
// Esc (whatever was typed is still in `code`; the caller wipes it). Leaves
// the work-area window current, white on cyan, the cursor shown after the
// field, the typed characters visible. `code` is a TypedCode's, registered
// as a secret by it, so that a termination signal during a key wait, which
// ends the program from inside the editor, wipes what was typed so far.
int getcode(int flag, CodeBuffer code, const plat::ChosenFile& fname);

}  // namespace quardel

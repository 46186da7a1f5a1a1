// One user operation on the picked file: action menu, code entry, and the
// road that encrypts or decodes it.
#pragma once

namespace quardel {

// Runs one operation on the file `fname` (its full DOS path). Returns 3 to go
// back to the file browser, 4 to end the program.
int cryptit(const char* fname);

}  // namespace quardel

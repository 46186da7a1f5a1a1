// The state that lives for the whole process in every layer, put back as a
// program starts with it, so that each test begins from the same state.
#pragma once

namespace test_support {

// Uninstalls every console, maps C: alone (back in the directory the process
// had before the first mapping), disarms the file fault hook and its counts,
// removes the disk observer, lets the system's CPU count through again,
// empties the codec's hash table, shows the cursor state again, forgets the
// browser's notes, gives messages the program file's name again and forgets
// the program's key material and start-up drive and directory. False when
// the process could not return to its directory.
[[nodiscard]] bool reset_process_state();

}  // namespace test_support

// The tests' file hook (platform/file_hook.h): it counts every operation of
// each kind and makes the Nth future one of a kind fail. Every test program
// links it in place of the programs' hook; the shared main clears it before
// each test.
#pragma once

#include "platform/file.h"

namespace plat::fault {

// Makes the nth (from 1) future operation of `op` fail with `error`, or by
// default EIO (ENOSPC for writes); 0 turns the hook off for that kind.
void fail_nth(FileOp op, int nth, int error = 0);
// Counts every operation of each kind from now on (for tests that loop over
// every step of a road).
void reset_counts();
[[nodiscard]] int count(FileOp op);
// Turns every hook off and resets the counts.
void clear();

}  // namespace plat::fault

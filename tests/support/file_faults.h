// The tests' file hook (platform/file_hook.h): it tells the observer a test
// set of each operation, counts every operation of each kind and makes the
// Nth future one of a kind fail. Every test program links it in place of the
// programs' hook; the shared main clears it before each test.
#pragma once

#include "platform/file.h"
#include "platform/file_hook.h"

namespace plat::fault {

// Makes the nth (from 1) future operation of `op` fail with `error`, or by
// default EIO (ENOSPC for writes); 0 turns the hook off for that kind.
void fail_nth(FileOp op, int nth, int error = 0);
// Counts every operation of each kind from now on (for tests that loop over
// every step of a road).
void reset_counts();
[[nodiscard]] int count(FileOp op);
// Turns every hook off, removes the observer and the tracer and resets the
// counts.
void clear();

// Called before each hooked operation, with its kind, before it is counted;
// nullptr for none. A road makes operations from its writing and reading
// threads too: the calls are made one at a time, never two at once, and
// the observer's own file operations are not told to it again. An observer
// may stop the process there, as a crash would.
using Observer = void (*)(FileOp op);
void set_observer(Observer observer);

// The same for a test that follows what each operation acts on: called
// after the observer, under the same rules; nullptr for none.
using Tracer = void (*)(FileOp op, const FileOpInfo& info);
void set_tracer(Tracer tracer);

}  // namespace plat::fault

// The tests' disk hook (cipher/disk_hook.h): an observer that a test sets to
// see each cipher disk operation before it acts, and to stop a road dead
// there as a crash would. Every test program links it in place of the
// programs' hook; the shared main removes the observer before each test.
#pragma once

#include "platform/file.h"

namespace cipher::disk {

// Called before each operation of cipher/disk.h but seek, with its kind;
// nullptr for none. A road makes operations from its writing thread too:
// the calls are made one at a time, never two at once.
using Observer = void (*)(plat::FileOp op);
void set_observer(Observer observer);

}  // namespace cipher::disk

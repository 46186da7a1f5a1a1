// The disk hook: the one call each operation of cipher/disk.h makes before it
// acts. The programs link the hook that does nothing
// (cipher/no_test_hooks.cpp); the test programs link theirs instead, which
// hands the operation to the observer a test set, so that a test can stop a
// road dead there as a crash would (tests/support/disk_observer.h). Exactly
// one of the two is in any program.
#pragma once

#include "platform/file.h"

namespace cipher::disk {

// Called with the operation's kind before each operation of cipher/disk.h
// but seek.
void before_op(plat::FileOp op);

}  // namespace cipher::disk

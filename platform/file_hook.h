// The file hook: the one call each checked file operation of platform/file.h
// makes before it acts. The programs link the hook that lets every operation
// go ahead (platform/no_test_hooks.cpp); the test programs link theirs
// instead, which counts the operations and fails the ones a test asks for
// (tests/support/file_faults.h). Exactly one of the two is in any program.
#pragma once

#include "platform/file.h"

namespace plat {

// Called once before each open (of a file or a directory), read (each one of
// a read_full), write, sync (of a file or a directory), close, remove,
// rename, link, directory creation (create_dir), listing of a directory
// (list) and lock, with its kind.
// Returns ok to go ahead, or the failure the operation reports without
// acting; a close releases its descriptor either way.
Status before_file_op(FileOp op);

}  // namespace plat

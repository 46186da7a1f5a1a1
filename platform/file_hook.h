// The file hook: the one call each checked file operation of platform/file.h
// makes before it acts. The programs link the hook that lets every operation
// go ahead (platform/no_test_hooks.cpp); the test programs link theirs
// instead, which counts the operations and fails the ones a test asks for
// (tests/support/file_faults.h). Exactly one of the two is in any program.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/file.h"

namespace plat {

// What an operation is about to act on, for a test that follows the
// operations (the programs' hook ignores it). Only the fields that apply to
// the kind are set.
struct FileOpInfo {
  std::string_view path;  // open, remove, sync of a directory, listing by path; rename's and link's old name
  std::string_view to;    // rename's and link's new name
  int fd = -1;            // read, write, sync of a file, close, listing of an open directory, sync_fs: the
                          // directory it is called on; link: the file linked
  FileMode mode = FileMode::read;   // open
  std::span<const uint8_t> bytes;   // write: the bytes, written at the descriptor's position
};

// Called once before each open (of a file or a directory), read (each one of
// a read_full), write, sync (of a file or a directory), close, remove,
// rename, link, directory creation (create_dir), listing of a directory
// (list), lock and sync of a whole file system (sync_fs), with its kind and what it acts on. Returns ok to go ahead, or the failure the operation
// reports without acting; a close releases its descriptor either way.
Status before_file_op(FileOp op, const FileOpInfo& info = {});

}  // namespace plat

// Checked host file operations: an owning file handle and the directory
// operations the programs use, each returning a Status (or a Result) that
// says which operation failed and why. Each open, read, write, sync, close,
// remove, rename and link passes the file hook first (platform/file_hook.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

#include "platform/result.h"

namespace plat {

// The kinds of file operation: what a failed Status names, and (the first
// eight) what the file hook is told of.
enum class FileOp {
  open, read, write, sync, rename, remove, close, link,
  seek, stat, attribute, owner, permissions, create_dir, lock,
};

// The outcome of a file operation: ok, or the operation that failed and its
// error number (an errno value, never 0 for a failure).
struct [[nodiscard]] Status {
  FileOp op = FileOp::open;  // meaningful only for a failure
  int error = 0;

  [[nodiscard]] bool ok() const { return error == 0; }
  explicit operator bool() const { return ok(); }
  bool operator==(const Status&) const = default;
};

// A value, or the failed Status that left none.
template <class T>
using Result = BasicResult<T, Status>;

enum class FileMode {
  read,         // "rb": existing file, reading
  write,        // "wb": created or truncated, writing
  update,       // "r+b": existing file, reading and writing, not truncated
  create_new,   // created new and private (0600), reading and writing; fails
                // if the name exists, never follows a link
};

// An open host file. Moves, never copies; closes on destruction.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens a regular file (links, devices and FIFOs are refused for reading
  // and update; writing refuses them too, before anything is truncated).
  // Fails with FileOp::open: the open's own error, ELOOP for a link, EISDIR
  // for a directory, EINVAL for another special file.
  [[nodiscard]] static Result<File> open(const std::string& host_path, FileMode mode);

  [[nodiscard]] bool is_open() const { return fd_ >= 0; }
  // Reads up to buf.size() bytes; returns the count (0 at the end).
  [[nodiscard]] Result<size_t> read(std::span<uint8_t> buf);
  // Reads until buf is full or the end; returns the count. Each read it
  // makes passes the file hook as one read.
  [[nodiscard]] Result<size_t> read_full(std::span<uint8_t> buf);
  // Reads until buf is full or the end, from `offset` on, leaving the file's
  // position where it is; returns the count. Each read it makes counts as
  // one for the fault hook.
  [[nodiscard]] Result<size_t> read_full_at(uint64_t offset, std::span<uint8_t> buf);
  // Writes every byte or fails (ENOSPC where the file takes no more).
  Status write(std::span<const uint8_t> bytes);
  Status seek(uint64_t offset);
  Status sync();
  // Starts writing `length` bytes from `offset` back to the disk without
  // waiting for them, so that a later sync() finds less to do. Advisory: a
  // file system that cannot (ENOSYS, EINVAL, EOPNOTSUPP, ESPIPE) leaves the
  // write-back to sync() and gives ok; any other error is a FileOp::sync
  // failure. Not seen by the file hook, as it changes nothing a sync would
  // not.
  Status start_writeback(uint64_t offset, uint64_t length);
  [[nodiscard]] Result<uint64_t> size() const;
  // The open file's status (identity, size, times, links, owner, mode).
  [[nodiscard]] Result<struct stat> status() const;
  // Gives the file the owner `uid` and the group `gid`; -1 leaves either as
  // it is.
  Status set_owner(uid_t uid, gid_t gid);
  // Sets the permission bits (07777).
  Status set_mode(mode_t mode);
  // Closes; reports a failure of the close itself (EBADF when not open).
  Status close();
  [[nodiscard]] int fd() const { return fd_; }

 private:
  explicit File(int fd) : fd_(fd) {}
  int fd_ = -1;
};

Status remove_file(const std::string& host_path);
// Renames within one file system, replacing `to` if it exists.
Status rename_file(const std::string& from, const std::string& to);
// Syncs a directory, so that a rename or delete in it survives a power loss
// (its open fails as FileOp::sync too).
Status sync_dir(const std::string& host_dir);
// Makes `to` (which must not exist) a new name of the open file itself, not of
// whatever its old name holds by now; falls back to linking `from` by name
// where /proc is not mounted.
Status link_file(const File& file, const std::string& from, const std::string& to);
// The status of the entry a name holds, without following a link.
[[nodiscard]] std::optional<struct stat> entry_status(const std::string& host_path);
// Whether two statuses are the same file (device and inode).
[[nodiscard]] bool same_file(const struct stat& a, const struct stat& b);
// Whether a file is as it was: the same file with the same size, modification
// and change times and link count.
[[nodiscard]] bool same_state(const struct stat& a, const struct stat& b);
// Copies every extended attribute of `from` onto `to`: user data, ACLs and,
// where the user may, the rest.
// Attributes of the security and trusted classes that the kernel refuses to
// an ordinary user are left out; any other failure is FileOp::attribute
// with `failed_name` naming the attribute.
Status copy_xattrs(const File& from, const File& to, std::string& failed_name);

}  // namespace plat

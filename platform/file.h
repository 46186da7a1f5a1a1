// Checked host file operations: an owning file handle and the directory
// operations the programs use, each returning a Status (or a Result) that
// says which operation failed and why. Each open, read, write, sync, close,
// remove, rename, link, directory creation, listing and lock passes the file
// hook first (platform/file_hook.h); looking at a status does not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

#include "platform/result.h"

namespace plat {

// The kinds of file operation: what a failed Status names, and (all but
// seek, stat, attribute, owner, group and permissions) what the file hook is
// told of. sync_fs is the sync of a whole file system (Directory::sync_fs).
enum class FileOp {
  open, read, write, sync, rename, remove, close, link,
  seek, stat, attribute, owner, group, permissions, create_dir, lock, list, sync_fs,
};

// What an open refused because of what the name holds, rather than because
// the system failed it; the last three are what a caller refuses to trust
// (a directory others could put files in, a file another user could change).
enum class Refusal : uint8_t {
  none,              // no refusal: the system's own failure, or none
  link,              // a symbolic link (error ELOOP)
  directory,         // a directory (error EISDIR)
  special_file,      // a device, FIFO or socket (error EINVAL)
  not_directory,     // anything but a directory, where one is wanted (ENOTDIR)
  other_owner,       // another user's (EPERM)
  others_may_write,  // a directory that its group or other users may write in (EPERM)
};

// The outcome of a file operation: ok, or the operation that failed and its
// error number (an errno value, never 0 for a failure), and for an open that
// was refused, what the name held.
struct [[nodiscard]] Status {
  FileOp op = FileOp::open;  // meaningful only for a failure
  int error = 0;
  Refusal refusal = Refusal::none;

  [[nodiscard]] bool ok() const { return error == 0; }
  explicit operator bool() const { return ok(); }
  bool operator==(const Status&) const = default;
};

// The failure of `op` refused for `refusal` (not none), with its error number.
[[nodiscard]] Status refused(FileOp op, Refusal refusal);
// A refusal's reason in words, about "it": "it is a symbolic link", "it is not
// a regular file" (a directory or special file), "it is not a directory",
// "it belongs to another user", "other users may write in it".
[[nodiscard]] std::string_view refusal_reason(Refusal refusal);

// A value, or the failed Status that left none.
template <class T>
using Result = BasicResult<T, Status>;

// An instant as a file's status gives it.
struct Instant {
  int64_t sec = 0;
  uint32_t nsec = 0;
  friend bool operator==(const Instant&, const Instant&) = default;
  friend auto operator<=>(const Instant&, const Instant&) = default;
};

// What statx says of one entry: the identity (device, inode and, where the
// file system keeps one, the birth time, which a reused inode number does not
// share), the mount it lies in, and the rest a caller checks before trusting
// it.
struct EntryStatus {
  uint64_t dev = 0;              // the major number in the high 32 bits, the minor in the low
  uint64_t ino = 0;
  std::optional<Instant> birth;  // none where the file system keeps no birth time
  // The mount the entry lies in (for a mount point, the mount on it): a
  // bind mount of the same file system has another one. None where the
  // kernel does not tell (before Linux 5.8).
  std::optional<uint64_t> mount_id;
  uint32_t mode = 0;             // type and permission bits
  uint32_t uid = 0;
  uint64_t size = 0;
  uint64_t links = 0;
  Instant changed;               // the change time
  [[nodiscard]] bool is_regular() const { return S_ISREG(mode); }
  [[nodiscard]] bool is_directory() const { return S_ISDIR(mode); }
  [[nodiscard]] bool is_link() const { return S_ISLNK(mode); }
};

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
  // Fails with FileOp::open: the open's own error, or a refusal that names
  // what the name holds (a link, a directory, another special file).
  [[nodiscard]] static Result<File> open(const std::string& host_path, FileMode mode);
  // A descriptor of its own on what the open descriptor `fd` stands for
  // (standard input or output, a pipe or a terminal as well as a file),
  // without the regular-file test; `fd` itself stays open. Fails with
  // FileOp::open.
  [[nodiscard]] static Result<File> duplicate(int fd);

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
  // The same through statx, with the birth time (FileOp::stat).
  [[nodiscard]] Result<EntryStatus> entry_status() const;
  // Whether the file lies on a file system held in memory alone (tmpfs,
  // ramfs), which a power loss empties: a sync there protects nothing that
  // outlives the power (FileOp::stat). Not seen by the file hook, as a stat
  // is not.
  [[nodiscard]] Result<bool> in_memory_only() const;
  // Takes an exclusive lock without waiting (FileOp::lock; EWOULDBLOCK while
  // another open file holds it). It lasts until the file is closed.
  Status try_lock();
  // Gives the file the owner `uid` and the group `gid`; -1 leaves either as
  // it is.
  Status set_owner(uid_t uid, gid_t gid);
  // Sets the permission bits (07777).
  Status set_mode(mode_t mode);
  // Closes; reports a failure of the close itself (EBADF when not open).
  Status close();
  [[nodiscard]] int fd() const { return fd_; }

 private:
  friend class Directory;
  explicit File(int fd) : fd_(fd) {}
  [[nodiscard]] static Result<File> open_at(int dir_fd, const std::string& path, FileMode mode);
  int fd_ = -1;
};

// An open directory, the names in it reached through it and not again by
// path, so that the directory checked is the one worked in. Moves, never
// copies; closes on destruction.
class Directory {
 public:
  Directory() = default;
  ~Directory();
  Directory(Directory&& other) noexcept;
  Directory& operator=(Directory&& other) noexcept;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  // Opens the directory `host_path` (FileOp::open; ENOTDIR for anything but
  // a directory). With LastLink::refuse never through a symbolic link as its
  // last component (ENOTDIR for one too).
  enum class LastLink { refuse, follow };
  [[nodiscard]] static Result<Directory> open(const std::string& host_path,
                                              LastLink last = LastLink::refuse);
  [[nodiscard]] Result<EntryStatus> status() const;
  // The status of the entry `name` in it, without following a link
  // (FileOp::stat; ENOENT when the name holds nothing).
  [[nodiscard]] Result<EntryStatus> entry_status(const std::string& name) const;
  // The names in it but "." and ".." (FileOp::list).
  [[nodiscard]] Result<std::vector<std::string>> names() const;
  // The names in the directory `host_path` (a link to one followed), as
  // names() gives them, in one operation for the file hook that opens the
  // directory too: its failure, the open's included, is FileOp::list.
  [[nodiscard]] static Result<std::vector<std::string>> list(const std::string& host_path);
  // Opens the file `name` in it, as File::open does.
  [[nodiscard]] Result<File> open_file(const std::string& name, FileMode mode) const;
  Status remove_file(const std::string& name) const;
  // Gives the entry `from` in it the new name `to`, never over an entry
  // (FileOp::rename; EEXIST when `to` is taken).
  Status rename_new(const std::string& from, const std::string& to) const;
  // Syncs it, so that a create or remove in it survives a power loss.
  Status sync() const;
  // Syncs the whole file system it lies on: everything written there before
  // the call began (files' data, names created, renamed or removed) is on
  // the disk when it returns ok (FileOp::sync_fs). A write-back error on
  // that file system since this directory was opened fails it, once for
  // each open directory.
  Status sync_fs() const;

 private:
  explicit Directory(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Whether the user may read, write or search what `host_path` names
// (`mode` as access(2) takes it: R_OK, W_OK, X_OK), judged with the
// effective user and group as an open would be; a read-only file system
// refuses writing (FileOp::stat; EACCES, EROFS). A look, not an operation:
// the file hook is not told of it.
[[nodiscard]] Status may_access(const std::string& host_path, int mode);
// Creates the directory `host_path` with `mode` (less the umask), never
// replacing anything (FileOp::create_dir; EEXIST when the name is taken).
Status make_dir(const std::string& host_path, mode_t mode);
// The status of the entry a name holds, without following a link
// (FileOp::stat; ENOENT when the name holds nothing).
[[nodiscard]] Result<EntryStatus> stat_entry(const std::string& host_path);

Status remove_file(const std::string& host_path);
// Renames within one file system, replacing `to` if it exists.
Status rename_file(const std::string& from, const std::string& to);
// Syncs a directory, so that a rename or delete in it survives a power loss
// (its open fails as FileOp::sync too).
Status sync_dir(const std::string& host_dir);
// Whether what `host_path` names (a directory, say, following links) lies on
// a file system held in memory alone, as File::in_memory_only tells.
[[nodiscard]] Result<bool> in_memory_only(const std::string& host_path);
// Makes `to` (which must not exist) a new name of the open file itself, not of
// whatever its old name holds by now; falls back to linking `from` by name
// where /proc is not mounted.
Status link_file(const File& file, const std::string& from, const std::string& to);
// Whether two statuses are the same file (device and inode), whichever call
// gave each.
[[nodiscard]] bool same_file(const struct stat& a, const struct stat& b);
[[nodiscard]] bool same_file(const EntryStatus& a, const EntryStatus& b);
[[nodiscard]] bool same_file(const EntryStatus& a, const struct stat& b);
// Whether a file is as it was: the same file with the same size, modification
// and change times and link count.
[[nodiscard]] bool same_state(const struct stat& a, const struct stat& b);
// Copies every extended attribute of `from` onto `to`: user data, ACLs and,
// where the user may, the rest.
// Attributes of the security and trusted classes that the kernel refuses to
// an ordinary user are left out; any other failure is FileOp::attribute
// with `failed_name` naming the attribute.
Status copy_xattrs(const File& from, const File& to, std::string& failed_name);
// Gives the new file `to` what `from` carries beyond its bytes, so that it
// can take `from`'s place: run as root, its owner and group; otherwise its
// group where the user may give it, and where not (EPERM), no permission
// bits for `to`'s own group, so that no other group can read it; its
// extended attributes (as copy_xattrs); its permission bits. Fails with the
// step that failed: FileOp::stat, owner, group, attribute (`failed_name`
// naming the attribute) or permissions.
Status copy_metadata(const File& from, File& to, std::string& failed_name);

// The one wording of a failure for messages: "<what> <name>: <reason>", the
// reason the C library's text for the error number ("No such file or
// directory"), or "<what> <name>" alone for an ok status. A refused link or
// special file says so instead: "<name> is a symbolic link, not a regular
// file", "<name> is a special file, not a regular file"; a name refused as no
// directory, another user's or writable by others gives the reason in words:
// "<what> <name>: it belongs to another user".
[[nodiscard]] std::string describe(std::string_view what, std::string_view name, const Status& status);
// The same for the error number of a call outside this file layer (a
// terminal's modes, a descriptor it was given); "<what> <name>" for 0.
[[nodiscard]] std::string describe(std::string_view what, std::string_view name, int error);

}  // namespace plat

// Checked host file operations over POSIX descriptors, each passing the file
// hook first.
#include "platform/file.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/file_hook.h"

namespace plat {

namespace {

// The failure of `op` that the system call just made reported through errno.
Status failure(FileOp op) { return {op, errno != 0 ? errno : EIO}; }

// The open never truncates and never waits: write mode has no O_TRUNC, because truncate_for_write
// empties the file once its type is known. O_NONBLOCK keeps a FIFO from stalling the call.
// create_new does without it, since O_EXCL means the name can only be a regular file made by this
// very call.
int open_flags(FileMode mode) {
  constexpr int kCommon = O_CLOEXEC | O_NOCTTY;
  switch (mode) {
    case FileMode::read:
      return kCommon | O_RDONLY | O_NOFOLLOW | O_NONBLOCK;
    case FileMode::write:
      return kCommon | O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK;
    case FileMode::update:
      return kCommon | O_RDWR | O_NOFOLLOW | O_NONBLOCK;
    case FileMode::create_new:
      return kCommon | O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
  }
  // Reached only by a value outside the listed modes, which then opens read-only.
  return kCommon | O_RDONLY;
}

// The kernel looks at these bits only when O_CREAT makes a new file, so passing them for read and
// update has no effect.
mode_t create_permissions(FileMode mode) {
  return mode == FileMode::create_new ? 0600 : 0666;  // the umask applies to both
}

Status refused(Refusal refusal) { return refused(FileOp::open, refusal); }

// A failed open in the words of what the name holds: the kernel refuses a
// link at the end of the path (O_NOFOLLOW), a directory opened for writing,
// and a socket or a FIFO without a reader by their error numbers alone.
Status open_failure(int dir_fd, const std::string& path) {
  // The errno of the open is saved first, because the fstatat below may overwrite it.
  const Status failed = failure(FileOp::open);
  if (failed.error == EISDIR) return refused(Refusal::directory);
  struct stat st {};
  // This lookup only helps to word the failure. The name may have changed since the open, or be
  // gone, so each refusal below needs both the error number and a matching type; otherwise the
  // plain error is returned.
  const bool found = ::fstatat(dir_fd, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (failed.error == ELOOP && found && S_ISLNK(st.st_mode)) {
    return refused(Refusal::link);
  }
  if (failed.error == ENXIO && found && !S_ISREG(st.st_mode)) {
    return refused(Refusal::special_file);
  }
  return failed;
}

// Refuses anything but a regular file, then puts the descriptor back into
// blocking mode (it was opened non-blocking so that a FIFO cannot stall the
// open itself).
Status accept_regular_file(int fd) {
  // The type is read from the descriptor and not from the path, so the file checked is the one
  // that will be used, even if the name is replaced meanwhile. Directories do get this far:
  // opening one read-only succeeds.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return failure(FileOp::open);
  if (!S_ISREG(st.st_mode)) return refused(S_ISDIR(st.st_mode) ? Refusal::directory : Refusal::special_file);
  const int flags = ::fcntl(fd, F_GETFL);
  // Only O_NONBLOCK is cleared; the other status flags are written back as they were read.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return failure(FileOp::open);
  return {};
}

// What the file hook is told an operation acts on.
// The host path of `name` in the directory open as `dir_fd` (the name
// itself for AT_FDCWD or an absolute name), for the hook's description of
// an operation; "" when the directory's path cannot be read.
std::string path_in(int dir_fd, const std::string& name) {
  if (dir_fd == AT_FDCWD || name.starts_with('/')) return name;
  char dir[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(dir_fd);
  const ssize_t n = ::readlink(link.c_str(), dir, sizeof dir);
  // readlink neither ends its result with a NUL nor reports a cut, so a result that fills the
  // whole buffer counts as too long.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof dir) return {};
  std::string path(dir, static_cast<size_t>(n));
  if (name.empty()) return path;
  // The root directory already ends in a slash: "/" with "b" gives "/b", while "/srv/a" with "b"
  // gives "/srv/a/b".
  if (path != "/") path += '/';
  return path + name;
}

FileOpInfo opening(std::string_view path, FileMode mode) {
  FileOpInfo info;
  info.path = path;
  info.mode = mode;
  return info;
}

FileOpInfo on_file(int fd, std::span<const uint8_t> bytes = {}) {
  FileOpInfo info;
  info.fd = fd;
  info.bytes = bytes;
  return info;
}

FileOpInfo on_names(std::string_view path, std::string_view to = {}, int fd = -1) {
  FileOpInfo info;
  info.path = path;
  info.to = to;
  info.fd = fd;
  return info;
}

// Truncates a file opened for writing, now that it is known to be a regular
// file.
Status truncate_for_write(int fd, FileMode mode) {
  // Modes other than write succeed here without touching the file. A failed truncation is reported
  // as a failed open, as it happens inside File::open_at.
  if (mode != FileMode::write || ::ftruncate(fd, 0) == 0) return {};
  return failure(FileOp::open);
}

}  // namespace

File::~File() {
  // The result of this close is lost. A caller that must learn of a late write error has to call
  // close() itself before the object goes away.
  if (fd_ >= 0) ::close(fd_);
}

File::File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
  // Without this test a self-assignment would close the descriptor it is meant to keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Result<File> File::open(const std::string& host_path, FileMode mode) {
  return open_at(AT_FDCWD, host_path, mode);
}

Result<File> File::open_at(int dir_fd, const std::string& path, FileMode mode) {
  // The hook comes before any system call, so a failure it returns leaves the file system
  // untouched. The string made by path_in lives until the end of this statement, which keeps the
  // view on it valid during the hook call.
  const Status injected = before_file_op(FileOp::open, opening(path_in(dir_fd, path), mode));
  if (!injected) return injected;
  int fd = -1;
  do {
    fd = ::openat(dir_fd, path.c_str(), open_flags(mode), create_permissions(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return open_failure(dir_fd, path);
  // Ownership starts here, before the checks, so that each return below releases the descriptor.
  File file(fd);
  Status accepted = accept_regular_file(fd);
  // The order matters: truncation runs only after the descriptor has proved to be a regular file.
  if (accepted) accepted = truncate_for_write(fd, mode);
  if (!accepted) return accepted;  // the descriptor closes with `file`
  return file;
}

// The caller keeps `fd`; the new File owns the copy only. Both refer to one open file description,
// so they share the file offset, the status flags and a lock taken by try_lock. The file type is
// not checked here, unlike in open_at.
Result<File> File::duplicate(int fd) {
  if (const Status injected = before_file_op(FileOp::open); !injected) return injected;
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return failure(FileOp::open);
  return File(copy);
}

// One successful system call, which may deliver fewer bytes than asked for. Zero means the end of
// the file, or an empty buffer. Use read_full where a short count must mean the end.
Result<size_t> File::read(std::span<uint8_t> buf) {
  if (const Status injected = before_file_op(FileOp::read, on_file(fd_)); !injected) return injected;
  ssize_t n = -1;
  do {
    n = ::read(fd_, buf.data(), buf.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return failure(FileOp::read);
  return static_cast<size_t>(n);
}

// Repeats read() until the buffer is full or the file ends, so the hook sees each part as a
// separate read. With a 100-byte buffer and 60 bytes left, the first call gives 60, the next 0,
// and the result is 60. On an error the count so far is dropped, although the file offset has
// already moved.
Result<size_t> File::read_full(std::span<uint8_t> buf) {
  size_t total = 0;
  while (total < buf.size()) {
    const Result<size_t> n = read(buf.subspan(total));
    if (!n) return n;
    if (*n == 0) break;
    total += *n;
  }
  return total;
}

// Uses pread, so the file offset used by read, write and seek stays where it is. The hook runs
// before each attempt, including one repeated after EINTR.
Result<size_t> File::read_full_at(uint64_t offset, std::span<uint8_t> buf) {
  size_t total = 0;
  while (total < buf.size()) {
    if (const Status injected = before_file_op(FileOp::read, on_file(fd_)); !injected) return injected;
    const ssize_t n = ::pread(fd_, buf.data() + total, buf.size() - total,
                              static_cast<off_t>(offset + total));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure(FileOp::read);
    if (n == 0) break;
    total += static_cast<size_t>(n);
  }
  return total;
}

Status File::write(std::span<const uint8_t> bytes) {
  // The hook is asked once for the whole span, however many system calls the loop needs. An empty
  // span still passes the hook and then succeeds without writing.
  const Status injected = before_file_op(FileOp::write, on_file(fd_, bytes));
  if (!injected) return injected;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Earlier rounds may already have written a part, so after a failure the file can hold the
    // first `done` bytes and the offset has moved past them.
    if (n < 0) return failure(FileOp::write);
    // A write that makes no progress would keep this loop running forever, so it is turned into an
    // error.
    if (n == 0) return {FileOp::write, ENOSPC};
    done += static_cast<size_t>(n);
  }
  return {};
}

Status File::seek(uint64_t offset) {
  // off_t is signed: a larger offset would turn negative in the cast below.
  if (offset > static_cast<uint64_t>(INT64_MAX)) return {FileOp::seek, EINVAL};
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return failure(FileOp::seek);
  return {};
}

Status File::sync() {
  if (const Status injected = before_file_op(FileOp::sync, on_file(fd_)); !injected) return injected;
  if (::fsync(fd_) != 0) return failure(FileOp::sync);
  return {};
}

// Asks the kernel to begin writing the range out, without waiting and without any promise that the
// data or the file's metadata is on disk; sync() is still needed for that. As it is only a head
// start, a range that off_t cannot hold is passed over as a success. For the kernel, a length of 0
// means up to the end of the file.
Status File::start_writeback(uint64_t offset, uint64_t length) {
  if (offset > static_cast<uint64_t>(INT64_MAX) || length > static_cast<uint64_t>(INT64_MAX)) return {};
  if (::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(length),
                        SYNC_FILE_RANGE_WRITE) == 0) {
    return {};
  }
  // These four errors say that the call is not available for this kernel, range or file, which
  // costs nothing but speed. Others, such as EIO, may mean lost data and are reported as a sync
  // failure.
  switch (errno) {
    case ENOSYS:
    case EINVAL:
    case EOPNOTSUPP:
    case ESPIPE:
      return {};
    default:
      return failure(FileOp::sync);
  }
}

Result<uint64_t> File::size() const {
  const Result<struct stat> st = status();
  if (!st) return st.status();
  return static_cast<uint64_t>(st->st_size);
}

Result<struct stat> File::status() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return failure(FileOp::stat);
  return st;
}

namespace {

Instant instant_of(const struct statx_timestamp& t) { return {t.tv_sec, t.tv_nsec}; }

// A device as EntryStatus holds it: the major number above the minor.
uint64_t device_number(uint32_t major_number, uint32_t minor_number) {
  // The cast must come before the shift, since shifting a 32-bit value by 32 is undefined. Major 8
  // and minor 1 give 0x800000001.
  return (static_cast<uint64_t>(major_number) << 32) | minor_number;
}

// The statx of `path` under `dir_fd` (of the descriptor itself for "").
Result<EntryStatus> statx_entry(int dir_fd, const char* path) {
  struct statx sx {};
  // AT_EMPTY_PATH makes an empty path mean `dir_fd` itself. A symbolic link at the end of a path
  // is described as the link, not as its target.
  const int flags = (path[0] == '\0' ? AT_EMPTY_PATH : 0) | AT_SYMLINK_NOFOLLOW;
  if (::statx(dir_fd, path, flags, STATX_BASIC_STATS | STATX_BTIME | STATX_MNT_ID, &sx) != 0) {
    return failure(FileOp::stat);
  }
  EntryStatus entry;
  entry.dev = device_number(sx.stx_dev_major, sx.stx_dev_minor);
  entry.ino = sx.stx_ino;
  // Not every file system reports a birth time, and not every kernel a mount ID. The mask tells
  // which were filled in; without its bit the field keeps the default of EntryStatus.
  if ((sx.stx_mask & STATX_BTIME) != 0) entry.birth = instant_of(sx.stx_btime);
  if ((sx.stx_mask & STATX_MNT_ID) != 0) entry.mount_id = sx.stx_mnt_id;
  entry.mode = sx.stx_mode;
  entry.uid = sx.stx_uid;
  entry.size = sx.stx_size;
  entry.links = sx.stx_nlink;
  entry.changed = instant_of(sx.stx_ctime);
  return entry;
}

}  // namespace

Result<EntryStatus> File::entry_status() const { return statx_entry(fd_, ""); }

namespace {

// Whether a file system of this type keeps its files in memory alone. The
// type is compared in 32 bits, as f_type is signed and as wide as a long.
bool memory_only_type(const struct statfs& fs) {
  const auto type = static_cast<uint32_t>(fs.f_type);
  return type == TMPFS_MAGIC || type == RAMFS_MAGIC;
}

}  // namespace

Result<bool> File::in_memory_only() const {
  struct statfs fs {};
  if (::fstatfs(fd_, &fs) != 0) return failure(FileOp::stat);
  return memory_only_type(fs);
}

Result<bool> in_memory_only(const std::string& host_path) {
  struct statfs fs {};
  if (::statfs(host_path.c_str(), &fs) != 0) return failure(FileOp::stat);
  return memory_only_type(fs);
}

Status File::try_lock() {
  if (const Status injected = before_file_op(FileOp::lock, on_file(fd_)); !injected) return injected;
  int done = -1;
  do {
    // LOCK_NB makes a lock held elsewhere an immediate failure (EWOULDBLOCK) instead of a wait.
    // The lock belongs to the open file description, so it lasts until the last descriptor sharing
    // it, copies from duplicate() included, is closed.
    done = ::flock(fd_, LOCK_EX | LOCK_NB);
  } while (done != 0 && errno == EINTR);
  if (done != 0) return failure(FileOp::lock);
  return {};
}

Status File::set_owner(uid_t uid, gid_t gid) {
  if (::fchown(fd_, uid, gid) != 0) return failure(FileOp::owner);
  return {};
}

Status File::set_mode(mode_t mode) {
  if (::fchmod(fd_, mode) != 0) return failure(FileOp::permissions);
  return {};
}

Status File::close() {
  if (fd_ < 0) return {FileOp::close, EBADF};
  const int fd = fd_;
  // Cleared before anything can fail, so that the destructor cannot close the same number again,
  // by then perhaps in use for another file. A second close() gets EBADF above.
  fd_ = -1;
  // Even when the hook reports a failure the descriptor is really closed; otherwise it would leak,
  // as fd_ no longer holds it.
  if (const Status injected = before_file_op(FileOp::close, on_file(fd)); !injected) {
    ::close(fd);
    return injected;
  }
  // A close interrupted by a signal has still released the descriptor on
  // Linux, so it is not retried.
  if (::close(fd) != 0) return failure(FileOp::close);
  return {};
}

Status remove_file(const std::string& host_path) {
  if (const Status injected = before_file_op(FileOp::remove, on_names(host_path)); !injected) return injected;
  if (::unlink(host_path.c_str()) != 0) return failure(FileOp::remove);
  return {};
}

Status rename_file(const std::string& from, const std::string& to) {
  const Status injected = before_file_op(FileOp::rename, on_names(from, to));
  if (!injected) return injected;
  // An existing `to` is replaced in one step. Directory::rename_new is the variant that refuses to
  // replace.
  if (::rename(from.c_str(), to.c_str()) != 0) return failure(FileOp::rename);
  return {};
}

// Syncing a directory makes its entries durable: after a file is created, renamed or removed,
// syncing the file alone does not guarantee that its name survives a crash.
Status sync_dir(const std::string& host_dir) {
  if (const Status injected = before_file_op(FileOp::sync, on_names(host_dir)); !injected) return injected;
  int fd = -1;
  do {
    fd = ::open(host_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failure(FileOp::sync);
  if (::fsync(fd) != 0) {
    // Built before the close, which could change errno.
    const Status failed = failure(FileOp::sync);
    ::close(fd);
    return failed;
  }
  if (::close(fd) != 0) return failure(FileOp::close);
  return {};
}

// Gives the open file a further name, `to`, and fails if that name exists. Following the /proc
// link reaches the file behind the descriptor itself, whatever `from` names by now.
Status link_file(const File& file, const std::string& from, const std::string& to) {
  const Status injected = before_file_op(FileOp::link, on_names(from, to, file.fd()));
  if (!injected) return injected;
  const std::string own = "/proc/self/fd/" + std::to_string(file.fd());
  if (::linkat(AT_FDCWD, own.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
  const Status by_descriptor = failure(FileOp::link);
  // The path `from` is used only when /proc/self/fd is absent altogether. ENOENT with /proc in
  // place has another cause, such as a missing target directory, and is returned as it stands.
  if (by_descriptor.error != ENOENT || ::access("/proc/self/fd", F_OK) == 0) return by_descriptor;
  if (::link(from.c_str(), to.c_str()) != 0) return failure(FileOp::link);
  return {};
}

Result<EntryStatus> stat_entry(const std::string& host_path) {
  return statx_entry(AT_FDCWD, host_path.c_str());
}

Status may_access(const std::string& host_path, int mode) {
  // AT_EACCESS checks with the effective user and group, the ones a later open would use; plain
  // access() would check the real ones.
  if (::faccessat(AT_FDCWD, host_path.c_str(), mode, AT_EACCESS) != 0) return failure(FileOp::stat);
  return {};
}

Status make_dir(const std::string& host_path, mode_t mode) {
  if (const Status injected = before_file_op(FileOp::create_dir, on_names(host_path)); !injected) {
    return injected;
  }
  if (::mkdir(host_path.c_str(), mode) != 0) return failure(FileOp::create_dir);
  return {};
}

Directory::~Directory() {
  if (fd_ >= 0) ::close(fd_);
}

Directory::Directory(Directory&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

Directory& Directory::operator=(Directory&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Result<Directory> Directory::open(const std::string& host_path, LastLink last) {
  if (const Status injected = before_file_op(FileOp::open, on_names(host_path)); !injected) return injected;
  // O_NOFOLLOW concerns the last component only; links earlier in the path are still followed.
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (last == LastLink::refuse ? O_NOFOLLOW : 0);
  int fd = -1;
  do {
    fd = ::open(host_path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failure(FileOp::open);
  return Directory(fd);
}

Result<EntryStatus> Directory::status() const { return statx_entry(fd_, ""); }

Result<EntryStatus> Directory::entry_status(const std::string& name) const {
  // An empty name would make statx_entry describe the directory itself, so it is answered as a
  // missing entry.
  if (name.empty()) return Status{FileOp::stat, ENOENT};
  return statx_entry(fd_, name.c_str());
}

namespace {

// The names in the directory open as `fd` but "." and "..", read from where
// the descriptor stands (FileOp::list). Takes the descriptor over and
// closes it.
Result<std::vector<std::string>> read_names(int fd) {
  // On success the stream owns `fd` and closedir releases it; on failure it is still ours and is
  // closed by hand.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const Status failed = failure(FileOp::list);
    ::close(fd);
    return failed;
  }
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on an error, and leaves errno alone at the end.
    // Clearing it before each call is what tells the two apart after the loop.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  // Taken before closedir, which may set errno. After an error the names read so far are dropped,
  // so a caller never takes a partial list for a full one.
  const Status ended = errno != 0 ? failure(FileOp::list) : Status{};
  ::closedir(dir);
  if (!ended) return ended;
  return names;
}

}  // namespace

Result<std::vector<std::string>> Directory::names() const {
  if (const Status injected = before_file_op(FileOp::list, on_file(fd_)); !injected) return injected;
  // The listing reads through a descriptor of its own, from the start.
  const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failure(FileOp::list);
  return read_names(fd);
}

Result<std::vector<std::string>> Directory::list(const std::string& host_path) {
  if (const Status injected = before_file_op(FileOp::list, on_names(host_path)); !injected) return injected;
  int fd = -1;
  do {
    fd = ::open(host_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failure(FileOp::list);
  return read_names(fd);
}

Result<File> Directory::open_file(const std::string& name, FileMode mode) const {
  return File::open_at(fd_, name, mode);
}

Status Directory::remove_file(const std::string& name) const {
  // Only the hook gets the full path. The system call works on the name relative to the
  // descriptor, so it acts in this directory even if the directory has been moved.
  const Status injected = before_file_op(FileOp::remove, on_names(path_in(fd_, name)));
  if (!injected) return injected;
  if (::unlinkat(fd_, name.c_str(), 0) != 0) return failure(FileOp::remove);
  return {};
}

Status Directory::rename_new(const std::string& from, const std::string& to) const {
  const Status injected = before_file_op(FileOp::rename, on_names(path_in(fd_, from), path_in(fd_, to)));
  if (!injected) return injected;
  // RENAME_NOREPLACE lets the kernel check and rename in one step: an existing `to` gives EEXIST,
  // with no gap in which another process could create it.
  if (::renameat2(fd_, from.c_str(), fd_, to.c_str(), RENAME_NOREPLACE) != 0) return failure(FileOp::rename);
  return {};
}

Status Directory::sync() const {
  if (const Status injected = before_file_op(FileOp::sync, on_file(fd_)); !injected) return injected;
  if (::fsync(fd_) != 0) return failure(FileOp::sync);
  return {};
}

Status Directory::sync_fs() const {
  if (const Status injected = before_file_op(FileOp::sync_fs, on_file(fd_)); !injected) return injected;
  // Writes out the whole file system that holds this directory, not just the directory as sync()
  // does.
  if (::syncfs(fd_) != 0) return failure(FileOp::sync_fs);
  return {};
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool same_file(const EntryStatus& a, const EntryStatus& b) { return a.dev == b.dev && a.ino == b.ino; }

bool same_file(const EntryStatus& a, const struct stat& b) {
  // st_dev packs major and minor differently from EntryStatus, so it is taken apart and rebuilt in
  // the same layout before the comparison.
  return a.dev == device_number(major(b.st_dev), minor(b.st_dev)) && a.ino == b.st_ino;
}

namespace {

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The attribute names of an open file.
Result<std::vector<std::string>> xattr_names(int fd) {
  std::vector<char> list;
  for (;;) {
    const ssize_t need = ::flistxattr(fd, nullptr, 0);
    // A file system without attributes counts as a file that has none.
    if (need < 0 && errno == ENOTSUP) return std::vector<std::string>{};
    if (need < 0) return failure(FileOp::attribute);
    list.resize(static_cast<size_t>(need));
    // A call with size 0 would only ask for the length again, so an empty list is not read at all.
    const ssize_t got = need == 0 ? 0 : ::flistxattr(fd, list.data(), list.size());
    if (got >= 0) {
      list.resize(static_cast<size_t>(got));
      break;
    }
    if (errno != ERANGE) return failure(FileOp::attribute);  // the list grew in between: ask again
  }
  std::vector<std::string> names;
  // The kernel returns the names one after another, each ended by a NUL. In "user.a", NUL,
  // "user.b", NUL the first name starts at 0 and the next at 6 + 1 = 7.
  for (size_t at = 0; at < list.size();) {
    const std::string name(list.data() + at);
    at += name.size() + 1;
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

// The value of one attribute.
Result<std::vector<uint8_t>> xattr_value(int fd, const std::string& name) {
  // Asks for the length, then for the value; ERANGE means that the value grew between the two
  // calls, and the loop starts over with the new length.
  for (;;) {
    const ssize_t need = ::fgetxattr(fd, name.c_str(), nullptr, 0);
    if (need < 0) return failure(FileOp::attribute);
    std::vector<uint8_t> value(static_cast<size_t>(need));
    const ssize_t got = need == 0 ? 0 : ::fgetxattr(fd, name.c_str(), value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<size_t>(got));
      return value;
    }
    if (errno != ERANGE) return failure(FileOp::attribute);
  }
}

// Classes the kernel manages or keeps to privileged users.
bool privileged_class(std::string_view name) {
  return name.starts_with("security.") || name.starts_with("trusted.");
}

// Sets one attribute.
Status set_xattr(int fd, const std::string& name, const std::vector<uint8_t>& value) {
  if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) return failure(FileOp::attribute);
  return {};
}

// Whether a failure to copy the attribute `name` is one to pass over.
bool skippable(const std::string& name, const Status& failed, bool had_value) {
  // An unprivileged copy of "security.selinux" failing with EPERM is passed over, while the same
  // error for a "user." attribute is reported. ENODATA is excused only if reading the value
  // failed, since then the attribute vanished after it was listed.
  const int e = failed.error;
  if (privileged_class(name) && (e == EPERM || e == EACCES || e == ENOTSUP)) return true;
  return !had_value && e == ENODATA;  // removed in between
}

}  // namespace

bool same_state(const struct stat& a, const struct stat& b) {
  // Access time is left out, since merely reading the file may change it.
  return same_file(a, b) && a.st_size == b.st_size && a.st_nlink == b.st_nlink &&
         same_time(a.st_mtim, b.st_mtim) && same_time(a.st_ctim, b.st_ctim);
}

// Copies attributes one by one and stops at the first failure that skippable does not excuse;
// those already set stay on `to`. Attributes that only `to` has are not removed. `failed_name`
// stays empty unless one particular attribute failed, so an error with an empty name comes from
// listing them.
Status copy_xattrs(const File& from, const File& to, std::string& failed_name) {
  failed_name.clear();
  const Result<std::vector<std::string>> names = xattr_names(from.fd());
  if (!names) return names.status();
  for (const std::string& name : *names) {
    const Result<std::vector<uint8_t>> value = xattr_value(from.fd(), name);
    const Status set = value ? set_xattr(to.fd(), name, *value) : value.status();
    if (set || skippable(name, set, value.ok())) continue;
    failed_name = name;
    return set;
  }
  return {};
}

namespace {

// Gives `to` the group of `from` where the user may; where not, takes the
// group's permission bits out of `mode`.
Status keep_group(const struct stat& from, File& to, const struct stat& to_now, mode_t& mode) {
  if (to_now.st_gid == from.st_gid) return {};
  // An owner of -1 tells fchown to leave the owner unchanged.
  const Status set = to.set_owner(static_cast<uid_t>(-1), from.st_gid);
  if (set) return {};
  if (set.error != EPERM) return {FileOp::group, set.error};
  // The bits were meant for the source's group; kept, they would give the same access to the
  // different group that `to` has. Mode 0640 becomes 0600.
  mode &= ~static_cast<mode_t>(070);
  return {};
}

}  // namespace

Status copy_metadata(const File& from, File& to, std::string& failed_name) {
  failed_name.clear();
  const Result<struct stat> source = from.status();
  if (!source) return source.status();
  const Result<struct stat> target = to.status();
  if (!target) return target.status();
  // Keeps the permission, set-ID and sticky bits and drops the file type.
  mode_t mode = source->st_mode & 07777;
  // Root copies owner and group together. Other users cannot give files away, so they keep their
  // own ownership and try only the group.
  if (::geteuid() == 0) {
    if (const Status set = to.set_owner(source->st_uid, source->st_gid); !set) return set;
  } else if (const Status kept = keep_group(*source, to, *target, mode); !kept) {
    return kept;
  }
  if (const Status copied = copy_xattrs(from, to, failed_name); !copied) return copied;
  // The mode has to come last: fchown may clear the set-ID bits, and an access control list among
  // the attributes may rewrite the permission bits. If an earlier step fails, `to` is left with
  // part of the metadata.
  return to.set_mode(mode);
}

Status refused(FileOp op, Refusal refusal) {
  // Pairs each refusal with a fitting errno value, so that code looking only at `error` still sees
  // a sensible failure. Refusal::none is no refusal, so it ends in a plain EIO.
  switch (refusal) {
    case Refusal::link: return {op, ELOOP, refusal};
    case Refusal::directory: return {op, EISDIR, refusal};
    case Refusal::special_file: return {op, EINVAL, refusal};
    case Refusal::not_directory: return {op, ENOTDIR, refusal};
    case Refusal::other_owner:
    case Refusal::others_may_write: return {op, EPERM, refusal};
    case Refusal::none: break;
  }
  return {op, EIO};
}

namespace {

// "what name: reason", or "what name" without a reason.
std::string worded(std::string_view what, std::string_view name, std::string_view reason) {
  std::string text(what);
  text += ' ';
  text += name;
  if (!reason.empty()) {
    text += ": ";
    text += reason;
  }
  return text;
}

}  // namespace

std::string_view refusal_reason(Refusal refusal) {
  switch (refusal) {
    case Refusal::link: return "it is a symbolic link";
    case Refusal::directory:
    case Refusal::special_file: return "it is not a regular file";
    case Refusal::not_directory: return "it is not a directory";
    case Refusal::other_owner: return "it belongs to another user";
    case Refusal::others_may_write: return "other users may write in it";
    case Refusal::none: break;
  }
  return "";
}

std::string describe(std::string_view what, std::string_view name, const Status& status) {
  std::string text;
  switch (status.refusal) {
    // These two sentences start with the name and leave `what` out.
    case Refusal::link: return (text = name) += " is a symbolic link, not a regular file";
    case Refusal::special_file: return (text = name) += " is a special file, not a regular file";
    case Refusal::not_directory:
    case Refusal::other_owner:
    case Refusal::others_may_write: return worded(what, name, refusal_reason(status.refusal));
    // A directory goes on to the errno text; with the EISDIR set by refused() that reads "Is a
    // directory".
    case Refusal::directory:
    case Refusal::none: break;
  }
  return describe(what, name, status.error);
}

std::string describe(std::string_view what, std::string_view name, int error) {
  // Error 0 gives no reason at all, as strerror would word it as a success. With "cannot open",
  // "a.txt" and ENOENT the result is "cannot open a.txt: No such file or directory".
  return worded(what, name, error != 0 ? std::string_view(std::strerror(error)) : std::string_view());
}

}  // namespace plat

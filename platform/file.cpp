// Checked host file operations over POSIX descriptors, each passing the file
// hook first.
#include "platform/file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string_view>
#include <vector>

#include "platform/file_hook.h"

namespace plat {

namespace {

// The failure of `op` that the system call just made reported through errno.
Status failure(FileOp op) { return {op, errno != 0 ? errno : EIO}; }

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
  return kCommon | O_RDONLY;
}

mode_t create_permissions(FileMode mode) {
  return mode == FileMode::create_new ? 0600 : 0666;  // the umask applies to both
}

// Refuses anything but a regular file, then puts the descriptor back into
// blocking mode (it was opened non-blocking so that a FIFO cannot stall the
// open itself).
Status accept_regular_file(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return failure(FileOp::open);
  if (!S_ISREG(st.st_mode)) return {FileOp::open, S_ISDIR(st.st_mode) ? EISDIR : EINVAL};
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return failure(FileOp::open);
  return {};
}

// Truncates a file opened for writing, now that it is known to be a regular
// file.
Status truncate_for_write(int fd, FileMode mode) {
  if (mode != FileMode::write || ::ftruncate(fd, 0) == 0) return {};
  return failure(FileOp::open);
}

}  // namespace

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

File::File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Result<File> File::open(const std::string& host_path, FileMode mode) {
  if (const Status injected = before_file_op(FileOp::open); !injected) return injected;
  int fd = -1;
  do {
    fd = ::open(host_path.c_str(), open_flags(mode), create_permissions(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failure(FileOp::open);
  File file(fd);
  Status accepted = accept_regular_file(fd);
  if (accepted) accepted = truncate_for_write(fd, mode);
  if (!accepted) return accepted;  // the descriptor closes with `file`
  return file;
}

Result<size_t> File::read(std::span<uint8_t> buf) {
  if (const Status injected = before_file_op(FileOp::read); !injected) return injected;
  ssize_t n = -1;
  do {
    n = ::read(fd_, buf.data(), buf.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return failure(FileOp::read);
  return static_cast<size_t>(n);
}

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

Result<size_t> File::read_full_at(uint64_t offset, std::span<uint8_t> buf) {
  size_t total = 0;
  while (total < buf.size()) {
    if (const Status injected = before_file_op(FileOp::read); !injected) return injected;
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
  if (const Status injected = before_file_op(FileOp::write); !injected) return injected;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure(FileOp::write);
    if (n == 0) return {FileOp::write, ENOSPC};
    done += static_cast<size_t>(n);
  }
  return {};
}

Status File::seek(uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return {FileOp::seek, EINVAL};
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return failure(FileOp::seek);
  return {};
}

Status File::sync() {
  if (const Status injected = before_file_op(FileOp::sync); !injected) return injected;
  if (::fsync(fd_) != 0) return failure(FileOp::sync);
  return {};
}

Status File::start_writeback(uint64_t offset, uint64_t length) {
  if (offset > static_cast<uint64_t>(INT64_MAX) || length > static_cast<uint64_t>(INT64_MAX)) return {};
  if (::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(length),
                        SYNC_FILE_RANGE_WRITE) == 0) {
    return {};
  }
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
  fd_ = -1;
  if (const Status injected = before_file_op(FileOp::close); !injected) {
    ::close(fd);
    return injected;
  }
  // A close interrupted by a signal has still released the descriptor on
  // Linux, so it is not retried.
  if (::close(fd) != 0) return failure(FileOp::close);
  return {};
}

Status remove_file(const std::string& host_path) {
  if (const Status injected = before_file_op(FileOp::remove); !injected) return injected;
  if (::unlink(host_path.c_str()) != 0) return failure(FileOp::remove);
  return {};
}

Status rename_file(const std::string& from, const std::string& to) {
  if (const Status injected = before_file_op(FileOp::rename); !injected) return injected;
  if (::rename(from.c_str(), to.c_str()) != 0) return failure(FileOp::rename);
  return {};
}

Status sync_dir(const std::string& host_dir) {
  if (const Status injected = before_file_op(FileOp::sync); !injected) return injected;
  int fd = -1;
  do {
    fd = ::open(host_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failure(FileOp::sync);
  if (::fsync(fd) != 0) {
    const Status failed = failure(FileOp::sync);
    ::close(fd);
    return failed;
  }
  if (::close(fd) != 0) return failure(FileOp::close);
  return {};
}

Status link_file(const File& file, const std::string& from, const std::string& to) {
  if (const Status injected = before_file_op(FileOp::link); !injected) return injected;
  const std::string own = "/proc/self/fd/" + std::to_string(file.fd());
  if (::linkat(AT_FDCWD, own.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
  const Status by_descriptor = failure(FileOp::link);
  if (by_descriptor.error != ENOENT || ::access("/proc/self/fd", F_OK) == 0) return by_descriptor;
  if (::link(from.c_str(), to.c_str()) != 0) return failure(FileOp::link);
  return {};
}

std::optional<struct stat> entry_status(const std::string& host_path) {
  struct stat st {};
  if (::lstat(host_path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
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
    if (need < 0 && errno == ENOTSUP) return std::vector<std::string>{};
    if (need < 0) return failure(FileOp::attribute);
    list.resize(static_cast<size_t>(need));
    const ssize_t got = need == 0 ? 0 : ::flistxattr(fd, list.data(), list.size());
    if (got >= 0) {
      list.resize(static_cast<size_t>(got));
      break;
    }
    if (errno != ERANGE) return failure(FileOp::attribute);  // the list grew in between: ask again
  }
  std::vector<std::string> names;
  for (size_t at = 0; at < list.size();) {
    const std::string name(list.data() + at);
    at += name.size() + 1;
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

// The value of one attribute.
Result<std::vector<uint8_t>> xattr_value(int fd, const std::string& name) {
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
  const int e = failed.error;
  if (privileged_class(name) && (e == EPERM || e == EACCES || e == ENOTSUP)) return true;
  return !had_value && e == ENODATA;  // removed in between
}

}  // namespace

bool same_state(const struct stat& a, const struct stat& b) {
  return same_file(a, b) && a.st_size == b.st_size && a.st_nlink == b.st_nlink &&
         same_time(a.st_mtim, b.st_mtim) && same_time(a.st_ctim, b.st_ctim);
}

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

}  // namespace plat

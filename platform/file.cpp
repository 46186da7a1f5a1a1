// Checked host file operations over POSIX descriptors, and the fault hook that
// lets tests make the Nth operation of a kind fail.
#include "platform/file.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string_view>
#include <vector>

namespace plat {

namespace {

constexpr size_t kOpKinds = static_cast<size_t>(FileOp::link) + 1;

struct FaultState {
  std::array<int, kOpKinds> counts{};
  std::array<int, kOpKinds> countdown{};  // 0 = off; 1 = the next one fails
  std::array<int, kOpKinds> error{};      // its errno, 0 for the kind's default
};

FaultState& faults() {
  static FaultState state;
  return state;
}

// Counts one operation of `op`; returns true (errno set) when the hook makes
// this one fail.
bool injected_failure(FileOp op) {
  const auto i = static_cast<size_t>(op);
  FaultState& s = faults();
  ++s.counts[i];
  if (s.countdown[i] == 0 || --s.countdown[i] != 0) return false;
  errno = s.error[i] != 0 ? s.error[i] : op == FileOp::write ? ENOSPC : EIO;
  return true;
}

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

// Closes `fd` keeping the errno of the failure that led here.
void close_quietly(int fd) {
  const int saved = errno;
  ::close(fd);
  errno = saved;
}

// Refuses anything but a regular file, then puts the descriptor back into
// blocking mode (it was opened non-blocking so that a FIFO cannot stall the
// open itself).
bool accept_regular_file(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return false;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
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

std::optional<File> File::open(const std::string& host_path, FileMode mode) {
  if (injected_failure(FileOp::open)) return std::nullopt;
  int fd = -1;
  do {
    fd = ::open(host_path.c_str(), open_flags(mode), create_permissions(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  // Truncation waits until the target is known to be a regular file.
  if (!accept_regular_file(fd) || (mode == FileMode::write && ::ftruncate(fd, 0) != 0)) {
    close_quietly(fd);
    return std::nullopt;
  }
  return File(fd);
}

ssize_t File::read(std::span<uint8_t> buf) {
  if (injected_failure(FileOp::read)) return -1;
  ssize_t n = -1;
  do {
    n = ::read(fd_, buf.data(), buf.size());
  } while (n < 0 && errno == EINTR);
  return n;
}

ssize_t File::read_full(std::span<uint8_t> buf) {
  size_t total = 0;
  while (total < buf.size()) {
    const ssize_t n = read(buf.subspan(total));
    if (n < 0) return -1;
    if (n == 0) break;
    total += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(total);
}

bool File::write(std::span<const uint8_t> bytes) {
  if (injected_failure(FileOp::write)) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool File::seek(uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) {
    errno = EINVAL;
    return false;
  }
  return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

bool File::sync() {
  if (injected_failure(FileOp::sync)) return false;
  return ::fsync(fd_) == 0;
}

std::optional<uint64_t> File::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

std::optional<struct stat> File::status() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return std::nullopt;
  return st;
}

bool File::close() {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  const int fd = fd_;
  fd_ = -1;
  if (injected_failure(FileOp::close)) {
    close_quietly(fd);
    return false;
  }
  // A close interrupted by a signal has still released the descriptor on
  // Linux, so it is not retried.
  return ::close(fd) == 0;
}

bool remove_file(const std::string& host_path) {
  if (injected_failure(FileOp::remove)) return false;
  return ::unlink(host_path.c_str()) == 0;
}

bool rename_file(const std::string& from, const std::string& to) {
  if (injected_failure(FileOp::rename)) return false;
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool sync_dir(const std::string& host_dir) {
  if (injected_failure(FileOp::sync)) return false;
  int fd = -1;
  do {
    fd = ::open(host_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  if (!synced) {
    close_quietly(fd);
    return false;
  }
  return ::close(fd) == 0;
}

bool link_file(const File& file, const std::string& from, const std::string& to) {
  if (injected_failure(FileOp::link)) return false;
  const std::string own = "/proc/self/fd/" + std::to_string(file.fd());
  if (::linkat(AT_FDCWD, own.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno != ENOENT || ::access("/proc/self/fd", F_OK) == 0) return false;
  return ::link(from.c_str(), to.c_str()) == 0;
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

// The attribute names of an open file, or an empty optional with errno set.
std::optional<std::vector<std::string>> xattr_names(int fd) {
  std::vector<char> list;
  for (;;) {
    const ssize_t need = ::flistxattr(fd, nullptr, 0);
    if (need < 0) return errno == ENOTSUP ? std::optional(std::vector<std::string>{}) : std::nullopt;
    list.resize(static_cast<size_t>(need));
    const ssize_t got = need == 0 ? 0 : ::flistxattr(fd, list.data(), list.size());
    if (got >= 0) {
      list.resize(static_cast<size_t>(got));
      break;
    }
    if (errno != ERANGE) return std::nullopt;  // the list grew in between: ask again
  }
  std::vector<std::string> names;
  for (size_t at = 0; at < list.size();) {
    const std::string name(list.data() + at);
    at += name.size() + 1;
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

// The value of one attribute, or an empty optional with errno set.
std::optional<std::vector<uint8_t>> xattr_value(int fd, const std::string& name) {
  for (;;) {
    const ssize_t need = ::fgetxattr(fd, name.c_str(), nullptr, 0);
    if (need < 0) return std::nullopt;
    std::vector<uint8_t> value(static_cast<size_t>(need));
    const ssize_t got = need == 0 ? 0 : ::fgetxattr(fd, name.c_str(), value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<size_t>(got));
      return value;
    }
    if (errno != ERANGE) return std::nullopt;
  }
}

// Classes the kernel manages or keeps to privileged users.
bool privileged_class(std::string_view name) {
  return name.starts_with("security.") || name.starts_with("trusted.");
}

}  // namespace

bool same_state(const struct stat& a, const struct stat& b) {
  return same_file(a, b) && a.st_size == b.st_size && a.st_nlink == b.st_nlink &&
         same_time(a.st_mtim, b.st_mtim) && same_time(a.st_ctim, b.st_ctim);
}

bool copy_xattrs(const File& from, const File& to, std::string& failed_name) {
  failed_name.clear();
  const std::optional<std::vector<std::string>> names = xattr_names(from.fd());
  if (!names) return false;
  for (const std::string& name : *names) {
    const std::optional<std::vector<uint8_t>> value = xattr_value(from.fd(), name);
    const bool set = value && ::fsetxattr(to.fd(), name.c_str(), value->data(), value->size(), 0) == 0;
    if (set) continue;
    if (privileged_class(name) && (errno == EPERM || errno == EACCES || errno == ENOTSUP)) continue;
    if (!value && errno == ENODATA) continue;  // removed in between
    failed_name = name;
    return false;
  }
  return true;
}

namespace fault {

void fail_nth(FileOp op, int nth, int error) {
  faults().countdown[static_cast<size_t>(op)] = nth < 0 ? 0 : nth;
  faults().error[static_cast<size_t>(op)] = error;
}

void reset_counts() { faults().counts.fill(0); }

int count(FileOp op) { return faults().counts[static_cast<size_t>(op)]; }

void clear() {
  faults().counts.fill(0);
  faults().countdown.fill(0);
  faults().error.fill(0);
}

}  // namespace fault

}  // namespace plat

// Checked host file operations over POSIX descriptors, and the fault hook that
// lets tests make the Nth operation of a kind fail.
#include "platform/file.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

constexpr size_t kOpKinds = static_cast<size_t>(FileOp::close) + 1;

struct FaultState {
  std::array<int, kOpKinds> counts{};
  std::array<int, kOpKinds> countdown{};  // 0 = off; 1 = the next one fails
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
  errno = op == FileOp::write ? ENOSPC : EIO;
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
      return kCommon | O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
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

namespace fault {

void fail_nth(FileOp op, int nth) {
  faults().countdown[static_cast<size_t>(op)] = nth < 0 ? 0 : nth;
}

void reset_counts() { faults().counts.fill(0); }

int count(FileOp op) { return faults().counts[static_cast<size_t>(op)]; }

void clear() {
  faults().counts.fill(0);
  faults().countdown.fill(0);
}

}  // namespace fault

}  // namespace plat

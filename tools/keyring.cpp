// The user keyring through the raw system calls: no library needed.
#include "tools/keyring.h"

#include <linux/keyctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "cipher/fingerprint.h"

namespace tools::keyring {

namespace {

constexpr char kType[] = "user";
// The permission bits of keyctl(2)'s KEYCTL_SETPERM (the kernel's own
// values; the system headers leave them to the keyutils library): a byte
// each for the possessor, the user, the group and others.
constexpr unsigned long kView = 0x01;
constexpr unsigned long kRead = 0x02;
constexpr unsigned long kWrite = 0x04;
constexpr unsigned long kSearch = 0x08;
constexpr unsigned long kSetAttr = 0x20;
constexpr unsigned long kPossessorShift = 24;
constexpr unsigned long kUserShift = 16;
// The possessor may do anything but link it elsewhere; other processes of
// the same user may see, read and search it (for a later start, which does
// not possess it) and set its attributes (to drop it); nobody else anything.
constexpr unsigned long kPermissions = (kView | kRead | kWrite | kSearch | kSetAttr) << kPossessorShift |
                                       (kView | kRead | kSearch | kSetAttr) << kUserShift;

long keyctl(int command, unsigned long a, unsigned long b = 0, unsigned long c = 0, unsigned long d = 0) {
  return ::syscall(SYS_keyctl, command, a, b, c, d);
}

// The id of the key kept under `fingerprint` in the user keyring, or -1.
long find(const std::string& fingerprint) {
  const std::string name = description(fingerprint);
  return keyctl(KEYCTL_SEARCH, static_cast<unsigned long>(KEY_SPEC_USER_KEYRING),
                reinterpret_cast<unsigned long>(kType), reinterpret_cast<unsigned long>(name.c_str()), 0);
}

}  // namespace

std::string description(const std::string& fingerprint) { return "quardel:key-block:" + fingerprint; }

int keep(const std::string& fingerprint, std::span<const uint8_t, cipher::kKeyBlockSize> block, unsigned seconds) {
  const std::string name = description(fingerprint);
  const long id = ::syscall(SYS_add_key, kType, name.c_str(), block.data(), block.size(), KEY_SPEC_USER_KEYRING);
  if (id < 0) return errno;
  const auto key = static_cast<unsigned long>(id);
  if (keyctl(KEYCTL_SETPERM, key, kPermissions) != 0 || keyctl(KEYCTL_SET_TIMEOUT, key, seconds) != 0) {
    const int error = errno;
    static_cast<void>(keyctl(KEYCTL_INVALIDATE, key));
    return error;
  }
  return 0;
}

bool recall(const std::string& fingerprint, Secret<cipher::kKeyBlockSize>& block) {
  const long id = find(fingerprint);
  if (id < 0) return false;
  const long size = keyctl(KEYCTL_READ, static_cast<unsigned long>(id), reinterpret_cast<unsigned long>(block.data()),
                           cipher::kKeyBlockSize);
  const bool ok = size == static_cast<long>(cipher::kKeyBlockSize) &&
                  cipher::key_fingerprint(std::span<const uint8_t, cipher::kKeyBlockSize>(block.span())) == fingerprint;
  if (!ok) block.wipe();
  return ok;
}

bool forget(const std::string& fingerprint) {
  bool dropped = false;
  // A key kept again meanwhile is found again; a few rounds drop them all.
  for (int round = 0; round < 4; ++round) {
    const long id = find(fingerprint);
    if (id < 0) break;
    const auto key = static_cast<unsigned long>(id);
    // Invalidating drops the key at once; where the kernel cannot, revoking
    // makes it unreadable and unlinking takes it out of the keyring.
    if (keyctl(KEYCTL_INVALIDATE, key) != 0) {
      static_cast<void>(keyctl(KEYCTL_REVOKE, key));
      if (keyctl(KEYCTL_UNLINK, key, static_cast<unsigned long>(KEY_SPEC_USER_KEYRING)) != 0) return dropped;
    }
    dropped = true;
  }
  return dropped;
}

}  // namespace tools::keyring

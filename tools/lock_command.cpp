// keyblock_lock's verbs over the personal copy files and the keyring.
#include "tools/lock_command.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tools/keyring.h"
#include "tools/message.h"
#include "tools/passphrase.h"
#include "tools/personal_copy.h"

extern char** environ;

namespace tools {

namespace {

// A refusal: said on stderr, status 1, nothing changed.
struct Refusal {
  std::string why;
};

struct Request {
  std::string verb;
  std::optional<int> fd;              // --passphrase-fd
  std::vector<std::string> operands;  // before "--"
  std::vector<char*> program_args;    // after "--", for run
};

std::optional<int> descriptor(const std::string& text) {
  int fd = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
  if (error != std::errc{} || end != text.data() + text.size() || fd < 0) return std::nullopt;
  return fd;
}

std::optional<Request> parse(std::span<char* const> args) {
  if (args.empty()) return std::nullopt;
  Request r{args[0], std::nullopt, {}, {}};
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string arg = args[i];
    if (arg == "--") {
      r.program_args.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    if (arg == "--passphrase-fd" && i + 1 < args.size()) {
      r.fd = descriptor(args[++i]);
      if (!r.fd) return std::nullopt;
    } else {
      r.operands.push_back(arg);
    }
  }
  return r;
}

// The copy at `path`, which must be in the state the verb works on.
Program locked_copy(const std::string& path) {
  Program copy = load_program(path);
  if (!copy.locked()) throw Refusal{"your copy is not locked: it needs no passphrase"};
  return copy;
}

// Stretches `passphrase` into `key` for a seal of `salt` and `limits`.
void stretch_or_refuse(const Passphrase& passphrase, std::span<const uint8_t, kSaltSize> salt, const Limits& limits,
                       SealKey& key) {
  if (!stretch(passphrase.typed(), salt, limits, key)) {
    throw Refusal{"not enough memory to stretch the passphrase (Argon2id takes " +
                  std::to_string(limits.mem >> 20) + " MiB)"};
  }
}

// Unseals the block of a locked copy with a passphrase from `source`.
void unseal_or_refuse(const Program& copy, const PassphraseSource& source, const char* prompt,
                      UnsealedBlock& block) {
  const Seal seal = read_seal(*copy.seal);
  std::string problem;
  const std::optional<Passphrase> passphrase = source.one(prompt, problem);
  if (!passphrase) throw Refusal{problem};
  SealKey key;
  stretch_or_refuse(*passphrase, seal.salt, seal.limits, key);
  if (!unseal_block(seal, key, block)) throw Refusal{"wrong passphrase; your copy is unchanged"};
}

// The seal of `block` under a new passphrase from `source`, checked by
// unsealing it again with the same key before anything is written.
Bytes new_seal(std::span<const uint8_t, cipher::kKeyBlockSize> block, const PassphraseSource& source,
               const Limits& limits) {
  std::string problem;
  const std::optional<Passphrase> passphrase = source.new_one(problem);
  if (!passphrase) throw Refusal{problem};
  const auto salt = new_salt();
  SealKey key;
  stretch_or_refuse(*passphrase, salt, limits, key);
  Bytes seal = seal_block(block, key, salt, limits);
  UnsealedBlock again;
  if (!unseal_block(read_seal(seal), key, again) || sodium_memcmp(again.data(), block.data(), block.size()) != 0) {
    throw Failure{"the new seal did not unseal to the key block"};
  }
  return seal;
}

// Puts `bytes` in place of the copy, reads it back, and gives the previous
// program beside it (when named) the same key state.
void commit(const Request& r, std::span<const uint8_t> bytes) {
  const std::string& stage = r.operands[0];
  const std::string& path = r.operands[1];
  replace_file(stage, path, bytes);
  const Bytes written = load_program(path).file();
  if (written.size() != bytes.size() || std::memcmp(written.data(), bytes.data(), bytes.size()) != 0) {
    throw Failure{path + " did not read back as written"};
  }
  if (r.operands.size() < 3) return;
  try {
    static_cast<void>(follow(stage, path, r.operands[2]));
  } catch (const Failure& failure) {
    // The copy itself is done; the next start tries the previous program again.
    std::fputs(message_lines("your copy is done, but not the previous program beside it: " + failure.what).c_str(),
               stderr);
  }
}

int lock(const Request& r, const Limits& limits) {
  const Program copy = load_program(r.operands[1]);
  if (copy.locked()) throw Refusal{"your copy is locked already ('quardel --change-passphrase' changes its passphrase)"};
  if (!copy.initialized()) throw Failure{r.operands[1] + " is not initialized"};
  Program sealed = copy;
  sealed.seal = new_seal(copy.key_block(), PassphraseSource(r.fd), limits);
  sealed.image = as_distribution(copy);
  commit(r, sealed.file());
  return kDone;
}

int unlock(const Request& r) {
  const Program copy = locked_copy(r.operands[1]);
  UnsealedBlock block;
  unseal_or_refuse(copy, PassphraseSource(r.fd), "Passphrase of your copy: ", block);
  commit(r, with_block(copy, block.span()));
  return kDone;
}

int change(const Request& r, const Limits& limits) {
  Program copy = locked_copy(r.operands[1]);
  const PassphraseSource source(r.fd);
  UnsealedBlock block;
  unseal_or_refuse(copy, source, "Present passphrase of your copy: ", block);
  copy.seal = new_seal(block.span(), source, limits);
  commit(r, copy.file());
  return kDone;
}

int remember(const Request& r) {
  unsigned seconds = 0;
  const std::string& text = r.operands[0];
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (error != std::errc{} || end != text.data() + text.size() || seconds == 0) return kUsage;
  const Program copy = locked_copy(r.operands[1]);
  UnsealedBlock block;
  unseal_or_refuse(copy, PassphraseSource(r.fd), "Passphrase of your copy: ", block);
  if (const int failed = keyring::keep(*fingerprint_of(copy), block.span(), seconds); failed != 0) {
    throw Refusal{std::string("the kernel's keyring cannot keep your key block here (") + std::strerror(failed) +
                  "); nothing was kept"};
  }
  return kDone;
}

int forget(const Request& r) {
  const auto print = fingerprint_of(load_program(r.operands[0]));
  if (!print) throw Failure{r.operands[0] + " holds no key block"};
  return keyring::forget(*print) ? kDone : kRefused;
}

// Writes all of `bytes` to `fd`: 0 or the error number.
int write_all(int fd, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return 0;
}

// The program with `block` at its offsets, in an anonymous memory file that
// no name on any disk reaches: sealed against every change, and executable
// but not readable (so the kernel makes the process it runs non-dumpable
// from its first instruction: no other process of the user reads its
// memory or /proc/PID/exe). The descriptor, or -1 with errno set.
int program_in_memory(const Program& copy, std::span<const uint8_t, cipher::kKeyBlockSize> block) {
  const int fd = ::memfd_create("quardel", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  const std::span<const uint8_t> image(copy.image);
  int error = write_all(fd, image.first(copy.block));
  if (error == 0) error = write_all(fd, block);
  if (error == 0) error = write_all(fd, image.subspan(copy.block + cipher::kKeyBlockSize));
  if (error == 0 && ::fchmod(fd, S_IXUSR) != 0) error = errno;
  if (error == 0 && ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    error = errno;
  }
  if (error != 0) {
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

int run(const Request& r, const char* name) {
  const Program copy = locked_copy(r.operands[0]);
  UnsealedBlock block;
  if (!keyring::recall(*fingerprint_of(copy), block)) {
    unseal_or_refuse(copy, PassphraseSource(r.fd), "Passphrase of your copy: ", block);
  }
  const int fd = program_in_memory(copy, block.span());
  if (fd < 0) throw Failure{std::string("cannot put your copy in memory: ") + std::strerror(errno)};
  block.wipe();
  std::vector<char*> argv{const_cast<char*>(name)};
  argv.insert(argv.end(), r.program_args.begin(), r.program_args.end());
  argv.push_back(nullptr);
  ::syscall(SYS_execveat, fd, "", argv.data(), environ, AT_EMPTY_PATH);
  const int error = errno;
  ::close(fd);
  throw Failure{std::string("cannot start your copy from memory: ") + std::strerror(error)};
}

int dispatch(const Request& r, const char* name, const Limits& limits) {
  const size_t n = r.operands.size();
  const bool file_verb = n == 2 || n == 3;
  if (r.verb == "lock" && file_verb) return lock(r, limits);
  if (r.verb == "unlock" && file_verb) return unlock(r);
  if (r.verb == "change" && file_verb) return change(r, limits);
  if (r.verb == "remember" && n == 2) return remember(r);
  if (r.verb == "forget" && n == 1 && !r.fd) return forget(r);
  if (r.verb == "run" && n == 1) return run(r, name);
  return kUsage;
}

int usage() {
  std::fputs("usage: keyblock_lock lock|unlock|change [--passphrase-fd N] STAGE COPY [OLD]\n"
             "       keyblock_lock remember [--passphrase-fd N] SECONDS COPY\n"
             "       keyblock_lock forget COPY\n"
             "       keyblock_lock run [--passphrase-fd N] COPY -- ARG...\n",
             stderr);
  return kUsage;
}

}  // namespace

int lock_command(std::span<char* const> args, const char* name, const Limits& limits) {
  const std::optional<Request> request = parse(args);
  if (!request) return usage();
  try {
    const int status = dispatch(*request, name, limits);
    return status == kUsage ? usage() : status;
  } catch (const Refusal& refusal) {
    std::fputs(message_lines(refusal.why).c_str(), stderr);
    return kRefused;
  } catch (const Failure& failure) {
    std::fputs(message_lines(failure.what).c_str(), stderr);
    return kTrouble;
  }
}

int lock_main(int argc, char** argv, const Limits& limits) {
  plat::forbid_core_dumps();
  if (sodium_init() < 0) {
    std::fputs(message_lines("libsodium cannot start").c_str(), stderr);
    return kTrouble;
  }
  plat::install_termination_handlers();
  return lock_command(std::span<char* const>(argv + 1, argv + argc), argv[0], limits);
}

}  // namespace tools

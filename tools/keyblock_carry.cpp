// keyblock_carry: the quardel command's helper for personal copies. It
// prints a copy's key block fingerprint, tells whether a copy is a given
// program apart from its key block, and carries a copy's key block into a
// new build of the program: found at each file's own offsets through its
// ELF tables, written to a new file, read back and checked byte for byte.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "cipher/fingerprint.h"
#include "cipher/keyblock.h"
#include "platform/file.h"
#include "tools/elf_keyblock.h"

namespace {

using tools::Bytes;
using tools::Failure;

// Exit statuses: 0 and 1 answer the question asked, 2 is a usage error, 3
// means a file could not be read, checked or written.
constexpr int kYes = 0;
constexpr int kNo = 1;
constexpr int kUsage = 2;
constexpr int kTrouble = 3;

// A program file and where its key block stands.
struct Program {
  Bytes bytes;
  size_t block = 0;

  [[nodiscard]] std::span<const uint8_t, cipher::kKeyBlockSize> key_block() const {
    return std::span<const uint8_t, cipher::kKeyBlockSize>(bytes.data() + block,
                                                           cipher::kKeyBlockSize);
  }
  [[nodiscard]] bool initialized() const {
    return !cipher::holds_sentinel(key_block().subspan(cipher::kCheckSize));
  }
  [[nodiscard]] bool holds_distribution_block() const {
    static constexpr cipher::KeyBlock kDist = cipher::distribution_block();
    return std::memcmp(bytes.data() + block, &kDist, cipher::kKeyBlockSize) == 0;
  }
};

Program load(const std::string& path) {
  auto bytes = tools::read_file(path);
  if (!bytes) throw Failure{"cannot read " + path};
  Program p{std::move(*bytes), 0};
  try {
    const uint64_t offset = tools::find_key_block(p.bytes).offset;
    if (offset > p.bytes.size() || p.bytes.size() - offset < cipher::kKeyBlockSize) {
      throw Failure{"the block runs past the file"};
    }
    p.block = static_cast<size_t>(offset);
  } catch (const Failure& f) {
    throw Failure{path + ": " + f.what};
  }
  return p;
}

// `copy` with the distribution block in place of its own.
Bytes as_distribution(const Program& copy) {
  static constexpr cipher::KeyBlock kDist = cipher::distribution_block();
  Bytes out = copy.bytes;
  std::memcpy(out.data() + copy.block, &kDist, cipher::kKeyBlockSize);
  return out;
}

// `program` with the key block of `copy` at the program's own offsets.
Bytes carried(const Program& copy, const Program& program) {
  Bytes out = program.bytes;
  std::memcpy(out.data() + program.block, copy.bytes.data() + copy.block, cipher::kKeyBlockSize);
  return out;
}

// Creates `path` (never an existing file), owner-only, with `bytes`, synced.
void write_new_file(const std::string& path, const Bytes& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
  if (fd < 0) throw Failure{plat::describe("cannot create", path, errno)};
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const bool synced = done == bytes.size() && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !synced) {
    ::unlink(path.c_str());
    throw Failure{"cannot write " + path};
  }
}

int fingerprint(const std::string& path) {
  const Program copy = load(path);
  if (!copy.initialized()) return kNo;
  std::printf("%s\n", cipher::key_fingerprint(copy.key_block()).c_str());
  return kYes;
}

int same(const std::string& copy_path, const std::string& program_path) {
  const Program copy = load(copy_path);
  const Program program = load(program_path);
  return program.holds_distribution_block() && as_distribution(copy) == program.bytes ? kYes : kNo;
}

int move(const std::string& copy_path, const std::string& program_path, const std::string& out) {
  const Program copy = load(copy_path);
  const Program program = load(program_path);
  if (!copy.initialized()) throw Failure{copy_path + " is not initialized"};
  if (!program.holds_distribution_block()) {
    throw Failure{program_path + " is not a distribution copy"};
  }
  const Bytes want = carried(copy, program);
  write_new_file(out, want);
  // Read back as the program would be loaded: the block at the new build's
  // offsets, every other byte the new build's.
  bool checked = false;
  try {
    const Program written = load(out);
    checked = written.bytes == want && written.block == program.block;
  } catch (const Failure&) {
  }
  if (!checked) {
    ::unlink(out.c_str());
    throw Failure{out + " did not read back as written"};
  }
  return kYes;
}

int usage() {
  std::fputs("usage: keyblock_carry fingerprint COPY\n"
             "       keyblock_carry same COPY PROGRAM\n"
             "       keyblock_carry move COPY PROGRAM NEW\n",
             stderr);
  return kUsage;
}

}  // namespace

int main(int argc, char** argv) {
  const std::span<char*> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  const std::string command = args[0];
  try {
    if (command == "fingerprint" && args.size() == 2) return fingerprint(args[1]);
    if (command == "same" && args.size() == 3) return same(args[1], args[2]);
    if (command == "move" && args.size() == 4) return move(args[1], args[2], args[3]);
  } catch (const Failure& failure) {
    std::fprintf(stderr, "keyblock_carry: %s\n", failure.what.c_str());
    return kTrouble;
  }
  return usage();
}

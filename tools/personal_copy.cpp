// Reading personal copies and writing their new files through the checked
// file layer, so that every operation passes the file hook.
#include "tools/personal_copy.h"

#include <cstring>
#include <filesystem>

#include "cipher/fingerprint.h"
#include "platform/file.h"
#include "tools/locked_copy.h"

namespace tools {

namespace {

// Loads a program file into its image, block offset and seal, builds the bytes of a changed file
// in memory, and writes them through a staged file and a rename. The builders with_block,
// as_distribution and carried return new bytes and leave their Program as it was; only
// write_new_file and replace_file touch the disk. follow joins both halves to bring a second
// program to the first one's key state. Errors leave as a Failure that names the path.
constexpr cipher::KeyBlock kDistribution = cipher::distribution_block();

std::span<const uint8_t, cipher::kKeyBlockSize> distribution_bytes() {
  return std::span<const uint8_t, cipher::kKeyBlockSize>(reinterpret_cast<const uint8_t*>(&kDistribution),
                                                         cipher::kKeyBlockSize);
}

[[noreturn]] void fail(std::string_view what, const std::string& path, const plat::Status& status) {
  throw Failure{plat::describe(what, path, status)};
}

Bytes read_whole(const std::string& path) {
  auto file = plat::File::open(path, plat::FileMode::read);
  if (!file) fail("cannot read", path, file.status());
  const auto size = file->size();
  if (!size) fail("cannot read", path, size.status());
  Bytes bytes(static_cast<size_t>(*size));
  const auto got = file->read_full(bytes);
  if (!got) fail("cannot read", path, got.status());
  // A count below the size asked for a moment ago means the file shrank in between, and a partial
  // image must not be taken for a program.
  if (*got != bytes.size()) throw Failure{"cannot read " + path + ": it changed while read"};
  if (const plat::Status closed = file->close(); !closed) fail("cannot read", path, closed);
  return bytes;
}

std::string directory_of(const std::string& path) {
  // A bare name such as "quardel" has an empty parent path, which stands for the current
  // directory; "/opt/quardel" gives "/opt".
  const std::string dir = std::filesystem::path(path).parent_path().string();
  return dir.empty() ? "." : dir;
}

// The key state of a copy: its block and its seal, the parts that differ
// between a copy and the program it is a copy of.
bool same_key_state(const Program& a, const Program& b) {
  // Seals are compared byte for byte, so the same key block sealed again counts as another state,
  // as its nonce is new. The two images may differ elsewhere.
  return std::memcmp(a.key_block().data(), b.key_block().data(), cipher::kKeyBlockSize) == 0 && a.seal == b.seal;
}

}  // namespace

std::span<const uint8_t, cipher::kKeyBlockSize> Program::key_block() const {
  return std::span<const uint8_t, cipher::kKeyBlockSize>(image.data() + block, cipher::kKeyBlockSize);
}

bool Program::initialized() const { return !cipher::holds_sentinel(key_block().subspan(cipher::kCheckSize)); }

bool Program::is_distribution() const {
  // The block alone cannot tell, since a locked copy holds the distribution block too.
  return !locked() && std::memcmp(image.data() + block, &kDistribution, cipher::kKeyBlockSize) == 0;
}

Bytes Program::file() const {
  Bytes out = image;
  if (seal) out.insert(out.end(), seal->begin(), seal->end());
  return out;
}

Program load_program(const std::string& path) {
  Program p;
  p.image = read_whole(path);
  try {
    // The seal is copied out and cut off first, so that the search below sees the ELF image alone.
    // An end mark with a damaged seal before it is an error, not an unlocked copy.
    if (ends_with_seal(p.image)) {
      p.seal = read_seal(p.image).bytes;
      p.image.resize(p.image.size() - kSealSize);
    }
    const uint64_t offset = find_key_block(p.image).offset;
    // The offset is compared first so that the subtraction cannot wrap: with 100 bytes and an
    // offset of 120 it would give a huge number and pass.
    if (offset > p.image.size() || p.image.size() - offset < cipher::kKeyBlockSize) {
      throw Failure{"the block runs past the file"};
    }
    p.block = static_cast<size_t>(offset);
  } catch (const Failure& f) {
    // The failures inside the try do not know the path, so it is added here; read_whole stays
    // outside because its messages name it already.
    throw Failure{path + ": " + f.what};
  }
  if (p.locked() && std::memcmp(p.image.data() + p.block, &kDistribution, cipher::kKeyBlockSize) != 0) {
    throw Failure{path + ": a locked copy that holds a key block of its own"};
  }
  return p;
}

Bytes with_block(const Program& program, std::span<const uint8_t, cipher::kKeyBlockSize> block) {
  Bytes out = program.image;
  // Relies on load_program having checked that the whole block fits at this offset. The length
  // stays the same, and the seal is not part of the result.
  std::memcpy(out.data() + program.block, block.data(), cipher::kKeyBlockSize);
  return out;
}

Bytes as_distribution(const Program& program) { return with_block(program, distribution_bytes()); }

std::optional<std::string> fingerprint_of(const Program& program) {
  // Locked comes first, as the block in the image is then not the copy's own. The seal by itself
  // is exactly kSealSize bytes, so read_seal accepts it as it would a whole file.
  if (program.locked()) return read_seal(*program.seal).fingerprint;
  if (program.initialized()) return cipher::key_fingerprint(program.key_block());
  return std::nullopt;
}

Bytes carried(const Program& copy, const Program& program) {
  // The block goes to `program`'s own offset, which may differ from the copy's. A seal can move
  // unchanged because its associated data is its own header and nothing of the image.
  Bytes out = with_block(program, copy.key_block());
  if (copy.seal) out.insert(out.end(), copy.seal->begin(), copy.seal->end());
  return out;
}

void write_new_file(const std::string& path, std::span<const uint8_t> bytes) {
  auto file = plat::File::open(path, plat::FileMode::create_new);
  // Fails before the clean-up below, so a file that already stood at `path` is not removed.
  if (!file) fail("cannot create", path, file.status());
  // The mode is set while the file is still empty, so the contents are not on disk under a wider
  // one.
  plat::Status status = file->set_mode(0700);
  if (status) status = file->write(bytes);
  if (status) status = file->sync();
  // Closed whatever happened before; its error counts only when no earlier step failed, so the
  // first cause is reported.
  const plat::Status closed = file->close();
  if (status) status = closed;
  if (!status) {
    static_cast<void>(plat::remove_file(path));
    fail("cannot write", path, status);
  }
}

void replace_file(const std::string& stage, const std::string& path, std::span<const uint8_t> bytes) {
  // Keeps the file's name: stage "/opt/s" and path "/opt/quardel" give "/opt/s/quardel". A
  // leftover of that name in the stage makes the creation fail.
  const std::string staged = stage + "/" + std::filesystem::path(path).filename().string();
  write_new_file(staged, bytes);
  if (const plat::Status renamed = plat::rename_file(staged, path); !renamed) {
    static_cast<void>(plat::remove_file(staged));
    fail("cannot replace", path, renamed);
  }
  if (const plat::Status synced = plat::sync_dir(directory_of(path)); !synced) {
    fail("cannot sync the directory of", path, synced);
  }
}

bool follow(const std::string& stage, const std::string& copy_path, const std::string& old_path) {
  const Program copy = load_program(copy_path);
  const Program old = load_program(old_path);
  // Works across states: just after a lock, the fingerprint in the copy's seal is compared with
  // the one computed from the old program's open block. Two programs without a key also match, and
  // the next test then finds nothing to do.
  if (fingerprint_of(old) != fingerprint_of(copy)) throw Failure{old_path + " holds another key block"};
  if (same_key_state(copy, old)) return false;
  Program program = old;
  // Clears the old key state first, since carried expects a program with the distribution block
  // and no seal; the code and block offset stay the old program's.
  program.image = as_distribution(old);
  program.seal.reset();
  replace_file(stage, old_path, carried(copy, program));
  return true;
}

}  // namespace tools

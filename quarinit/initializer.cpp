// The initializer program: the sentinel test on quardel.exe, the key block
// drawn whole from the kernel's random source and written in place, and the
// program's messages.
#include "quarinit/initializer.h"

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <strings.h>
#include <system_error>

#include "cipher/keyblock.h"
#include "quarinit/keyblock_offsets.h"

namespace quarinit {

namespace {

constexpr char kFileName[] = "quardel.exe";

void bell() { std::fputc(7, stdout); }

// Clears a terminal and homes its cursor; output to a file or pipe gets none.
void clear_screen() {
  if (isatty(STDOUT_FILENO) == 1) std::fputs("\x1b[2J\x1b[H", stdout);
}

void print_success() {
  std::fputs(
      "Q U A R D E L  has been successfully initialized and is now ready to be\n"
      "used. Remember, total security depends on how well you secure your unique\n"
      "copy of Quardel. If you suspect a security compromise, make a new personal\n"
      "copy with 'quardel --new-copy' and follow README!.NOW.",
      stdout);
}

bool write_at(plat::File& fp, long offset, std::span<const uint8_t> bytes) {
  return fp.seek(static_cast<uint64_t>(offset)) && fp.write(bytes);
}

// Writes the phrase, then the table after the sentinel, and the sentinel's
// place last, each part synced before the next.
bool write_block(plat::File& fp, std::span<const uint8_t> phrase, std::span<const uint8_t> table) {
  const size_t head = sizeof(cipher::kSentinel);
  return write_at(fp, kCheckOffset, phrase) &&
         write_at(fp, kMutateOffset + static_cast<long>(head), table.subspan(head)) &&
         fp.sync() && write_at(fp, kMutateOffset, table.first(head)) && fp.sync();
}

}  // namespace

void dumbshit() {
  bell();
  std::fputs("ERROR! Could not find or open the file QUARDEL.EXE.", stdout);
  std::exit(1);
}

void noway() {
  bell();
  std::fputs(
      "ERROR! This copy of Quardel has already been initialized. You may only\n"
      "initialize a distribution copy of the Quardel program file. Refer to\n"
      "the file README!.NOW for detailed instructions.",
      stdout);
}

void write_failed() {
  bell();
  std::fputs("ERROR! Could not write the key block into QUARDEL.EXE. Start again from a\n"
             "fresh distribution copy.",
             stdout);
  std::exit(1);
}

void random_failed() {
  bell();
  std::fputs("ERROR! Could not get random numbers for the key block; QUARDEL.EXE is unchanged.", stdout);
  std::exit(1);
}

InitResult initit(plat::File& fp, const RandomSource& source) {
  KeyDraw draw;
  return initit(fp, source, draw);
}

InitResult initit(plat::File& fp, const RandomSource& source, KeyDraw& draw) {
  std::span<uint8_t> phrase = draw.phrase;
  std::span<uint8_t> table = draw.table;
  InitResult result = InitResult::no_random;
  // Everything is drawn before anything is written.
  if (draw_key_words(phrase, source) && draw_key_words(table, source)) {
    result = write_block(fp, phrase, table) ? InitResult::initialized : InitResult::write_failed;
  }
  // The new key material belongs in the program file only.
  explicit_bzero(phrase.data(), phrase.size());
  explicit_bzero(table.data(), table.size());
  if (result == InitResult::initialized) print_success();
  return result;
}

std::optional<std::string> find_quardel() {
  struct stat st {};
  if (lstat(kFileName, &st) == 0) return std::string(kFileName);
  std::error_code ec;
  std::optional<std::string> best;
  for (std::filesystem::directory_iterator it(".", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (strcasecmp(name.c_str(), kFileName) == 0 && (!best || name < *best)) best = name;
  }
  return best;
}

std::optional<plat::File> open_copy(const std::string& name) {
  plat::Result<plat::File> fp = plat::File::open(name, plat::FileMode::update);
  if (!fp) return std::nullopt;
  struct stat st {};
  // A file nobody may write to is read-only, even to a privileged user.
  if (fstat(fp->fd(), &st) != 0 || (st.st_mode & S_IWUSR) == 0) return std::nullopt;
  return std::move(*fp);
}

bool is_distribution_copy(plat::File& fp) {
  std::array<uint8_t, sizeof(cipher::kSentinel)> buf{};
  if (!fp.seek(static_cast<uint64_t>(kMutateOffset))) return false;
  const plat::Result<size_t> got = fp.read_full(buf);
  if (!got) return false;
  const plat::Result<uint64_t> size = fp.size();
  const auto block_end = static_cast<uint64_t>(kMutateOffset) + cipher::kMutateSize;
  return size && *size >= block_end && cipher::holds_sentinel(std::span<const uint8_t>(buf.data(), *got));
}

int run(const RandomSource& source) {
  clear_screen();
  const auto name = find_quardel();
  if (!name) dumbshit();
  auto fp = open_copy(*name);
  if (!fp) dumbshit();
  if (is_distribution_copy(*fp)) {
    switch (initit(*fp, source)) {
      case InitResult::initialized: break;
      case InitResult::no_random: random_failed();
      case InitResult::write_failed: write_failed();
    }
  } else {
    noway();
  }
  // Everything written was synced already, so closing cannot lose it.
  fp.reset();
  std::fputs("\n\r", stdout);
  return 0;
}

}  // namespace quarinit

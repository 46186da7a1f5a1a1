// The initializer program: the sentinel test on quardel.exe, the key block's
// random words and their reseeding schedule, and the program's messages.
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
#include "platform/dos.h"
#include "platform/process.h"
#include "quarinit/generator.h"
#include "quarinit/keyblock_offsets.h"

namespace quarinit {

namespace {

constexpr char kFileName[] = "quardel.exe";
constexpr double kTicksPerSecond = 18.2;

void bell() { std::fputc(7, stdout); }

// Clears a terminal and homes its cursor; output to a file or pipe gets none.
void clear_screen() {
  if (isatty(STDOUT_FILENO) == 1) std::fputs("\x1b[2J\x1b[H", stdout);
}

void print_success() {
  std::fputs(
      "Q U A R D E L  has been successfully initialized and is now ready to be\n"
      "used. Remember, total security depends on how well you secure your unique\n"
      "copy of Quardel. If you suspect a security compromise, re-initialize your\n"
      "distribution copy of Quardel to create a new version of the program.",
      stdout);
}

// The low 16 bits of the found entry's size, or the calendar time when the
// search has no entry.
void seed_from_search(const dos::DirSearch& search, bool found) {
  if (found) {
    seed(static_cast<uint16_t>(search.entry().size & 0xFFFF));
  } else {
    randomize();
  }
}

// Appends `word` low byte first.
void put_word(std::span<uint8_t> out, size_t index, uint16_t word) {
  out[2 * index] = static_cast<uint8_t>(word & 0xFF);
  out[2 * index + 1] = static_cast<uint8_t>(word >> 8);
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

uint16_t key_word() { return static_cast<uint16_t>(random(32767) + 1); }

void draw_table_words(std::span<uint16_t> words, const std::function<void(int)>& reseed) {
  for (size_t i = 0; i < words.size(); ++i) {
    words[i] = key_word();
    const int x = static_cast<int>(i) + 1;
    if (x % 1000 == 0 && x <= 4000) reseed(x);
  }
}

uint16_t elapsed_seconds() {
  const auto ticks = static_cast<uint64_t>(plat::seconds_since_start() * kTicksPerSecond);
  const auto seconds = static_cast<uint64_t>(static_cast<double>(ticks) / kTicksPerSecond);
  return static_cast<uint16_t>(seconds & 0xFFFF);
}

bool initit(plat::File& fp) {
  KeyDraw draw;
  return initit(fp, draw);
}

bool initit(plat::File& fp, KeyDraw& draw) {
  // The directory is searched before anything is written.
  dos::DirSearch search;
  bool found = search.first("*.*", 0);

  randomize();
  std::array<uint8_t, 2 * kPhraseWords>& phrase = draw.phrase;
  for (size_t i = 0; i < kPhraseWords; ++i) put_word(phrase, i, key_word());

  seed(static_cast<uint16_t>(plat::free_memory_bytes() & 0xFFFF));
  std::array<uint16_t, kTableWords>& words = draw.words;
  draw_table_words(words, [&](int after) {
    switch (after) {
      case 1000: seed_from_search(search, found); break;
      case 3000:
        found = found && search.next();
        seed_from_search(search, found);
        break;
      default: seed(elapsed_seconds()); break;  // after 2000 and 4000
    }
  });
  std::array<uint8_t, 2 * kTableWords>& table = draw.table;
  for (size_t i = 0; i < words.size(); ++i) put_word(table, i, words[i]);

  const bool written = write_block(fp, phrase, table);
  // The new key material belongs in the program file only.
  explicit_bzero(phrase.data(), phrase.size());
  explicit_bzero(words.data(), words.size() * sizeof words[0]);
  explicit_bzero(table.data(), table.size());
  if (!written) return false;
  print_success();
  return true;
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
  auto fp = plat::File::open(name, plat::FileMode::update);
  if (!fp) return std::nullopt;
  struct stat st {};
  // A file nobody may write to is read-only, even to a privileged user.
  if (fstat(fp->fd(), &st) != 0 || (st.st_mode & S_IWUSR) == 0) return std::nullopt;
  return fp;
}

bool is_distribution_copy(plat::File& fp) {
  std::array<uint8_t, sizeof(cipher::kSentinel)> buf{};
  if (!fp.seek(static_cast<uint64_t>(kMutateOffset))) return false;
  const ssize_t got = fp.read_full(buf);
  if (got < 0) return false;
  const auto size = fp.size();
  const auto block_end = static_cast<uint64_t>(kMutateOffset) + cipher::kMutateSize;
  return size && *size >= block_end &&
         cipher::holds_sentinel(std::span<const uint8_t>(buf.data(), static_cast<size_t>(got)));
}

int run() {
  clear_screen();
  const auto name = find_quardel();
  if (!name) dumbshit();
  auto fp = open_copy(*name);
  if (!fp) dumbshit();
  if (is_distribution_copy(*fp)) {
    if (!initit(*fp)) write_failed();
  } else {
    noway();
  }
  // Everything written was synced already, so closing cannot lose it.
  fp.reset();
  std::fputs("\n\r", stdout);
  return 0;
}

}  // namespace quarinit

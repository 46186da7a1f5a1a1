// The file browser: one listing of the current directory in the pick list,
// the loop that follows directory picks and drive changes, and the row sort.
#include "textui/browser.h"

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/dos_names.h"
#include "textui/drives.h"
#include "textui/frame.h"
#include "textui/names.h"
#include "textui/pick.h"

namespace textui {
namespace {

constexpr size_t kMaxRows = 32767;     // rows the pick list can count
constexpr size_t kFileRowBytes = 28;   // a file row and the two-byte mark
constexpr size_t kMarkRoom = 2;
constexpr size_t kPathBytes = 128;     // a DOS path of 127 characters
constexpr size_t kPickedBytes = 25;    // the picked row cut to its name
constexpr uint8_t kSearchAttrib = 0x10;  // directories as well as files
constexpr int kPathColumn = 7;
constexpr int kPathLabel = 9;            // "Path ──► "
constexpr int kNoteColumn = 41;          // the done note, under the prompt line
constexpr int kNoteRow = 5;
constexpr int kDetailRow = 6;            // the done note's detail, below it
constexpr int kFormatRow = 7;            // the format note, below the done note

// What the last operation did, shown by the next listing until a key comes.
std::string g_done_note;
std::string g_done_detail;
std::string g_format_note;

// The rows of one listing: the texts it owns, the array the pick list
// takes, and the real name behind each row whose DOS name is an alias.
// Everything is released when the listing goes out of scope.
struct Listing {
  std::vector<std::unique_ptr<char[]>> texts;
  std::vector<char*> array;
  std::unordered_map<const char*, std::string> real_of_alias;
};

// A size in at most ten characters: the bytes up to ten digits, beyond
// that whole units of 1024 with their letter (K, M, G, T, P).
std::string size_text(uint64_t size) {
  constexpr uint64_t kTenDigits = 10'000'000'000ULL;
  if (size < kTenDigits) return std::to_string(size);
  const char* units = "KMGTP";
  uint64_t amount = size / 1024;
  while (amount >= 1'000'000'000ULL && units[1] != '\0') {
    amount /= 1024;
    ++units;
  }
  return std::to_string(amount) + *units;
}

// A directory row "\NAME" for an entry whose attribute is exactly 0x10; a
// file row "NAME          SIZE" for any other entry, with its full size.
std::unique_ptr<char[]> make_row(const dos::DirEntry& e) {
  if (e.attrib == dos::kDirectory) {
    const size_t bytes = std::strlen(e.name) + 2 + kMarkRoom;
    auto row = std::make_unique<char[]>(bytes);
    std::snprintf(row.get(), bytes, "\\%s", e.name);
    return row;
  }
  auto row = std::make_unique<char[]>(kFileRowBytes);
  std::string number = size_text(e.full_size);
  if (number.size() < 9) number.insert(0, 9 - number.size(), ' ');
  const std::string text = (std::string(e.name) + std::string(12, ' ')).substr(0, std::max<size_t>(12, std::strlen(e.name))) + "  " + number;
  std::snprintf(row.get(), kFileRowBytes, "%.*s", static_cast<int>(kFileRowBytes - 1), text.c_str());
  return row;
}

// Adds the entry's row; false when memory ran out (the listing keeps what it
// has). The text is owned before the array points at it, so a failure in
// either step leaves no pointer without its text.
bool add_row(Listing& listing, const dos::DirEntry& e) {
  try {
    listing.texts.push_back(make_row(e));
    char* row = listing.texts.back().get();
    listing.array.push_back(row);
    if (dos::is_alias(e.name, e.real_name)) listing.real_of_alias.emplace(row, e.real_name);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

[[nodiscard]] bool is_current_dir_entry(const dos::DirEntry& e) {
  return e.attrib == dos::kDirectory && std::strcmp(e.name, ".") == 0;
}

// Every entry of the current directory in the order found, "." left out.
void read_listing(Listing& listing) {
  dos::DirSearch search;
  bool found = search.first("*.*", kSearchAttrib);
  while (found && listing.array.size() < kMaxRows) {
    if (!is_current_dir_entry(search.entry()) && !add_row(listing, search.entry())) return;
    found = search.next();
  }
}

// "X:\" and the current directory of the current drive.
void current_path(char* path) {
  const int drive = dos::current_drive();
  const std::optional<std::string> dir = dos::current_dir(drive);
  std::snprintf(path, kPathBytes, "%c:\\%s", 'A' + drive, dir ? dir->c_str() : "");
}

// Cuts a path to its parent directory ("C:\DOS\UTIL" to "C:\DOS", "C:\DOS"
// to "C:\").
void cut_to_parent(char* path) {
  char* last = std::strrchr(path, '\\');
  if (last == nullptr) return;
  if (last == std::strchr(path, '\\')) ++last;  // keep the root's backslash
  *last = '\0';
}

// Builds the path of the picked row in temp from the listing's path. A path
// that would not fit in 127 characters is refused, except that the parent
// row then leads to the parent directory itself. Returns whether temp holds
// a path.
bool picked_path(char* temp, char* path, const char* row) {
  char buffer[kPickedBytes];
  std::snprintf(buffer, sizeof buffer, "%s", row);
  if (char* blank = std::strchr(buffer, ' ')) *blank = '\0';
  const size_t length = std::strlen(path);
  const bool at_root = length > 0 && path[length - 1] == '\\';
  if (at_root) path[length - 1] = '\0';
  const bool directory = buffer[0] == '\\';
  const int written = directory ? std::snprintf(temp, kPathBytes, "%s%s", path, buffer)
                                : std::snprintf(temp, kPathBytes, "%s\\%s", path, buffer);
  if (written >= 0 && written <= dos::kMaxPath) return true;
  if (std::strcmp(buffer, "\\..") == 0 && !at_root) {
    cut_to_parent(path);
    std::snprintf(temp, kPathBytes, "%s", path);
    return true;
  }
  temp[0] = '\0';
  return false;
}

// The full screen of the browser: frame with its footer, cleared work area.
void paint_screen(int bkgrdclr) {
  con::set_window(1, 1, 80, 25);
  showscrn(1);
  con::set_window(1, 3, 80, 23);
  con::set_background(bkgrdclr);
  con::clear();
}

[[nodiscard]] bool bytes_smaller(const char* left, const char* right) {
  return std::strcmp(left, right) < 0;  // strcmp compares as unsigned bytes
}

// Blanks columns `col` to 80 of a work-area row in the current colours.
void blank_to_end(int col, int row) {
  con::move_to(col, row);
  con::write(std::string(static_cast<size_t>(81 - col), ' '));
}

// Watches the bar for one listing: the Name row below the path line shows
// the real name behind the highlighted row's alias, and the done note of the
// last operation stays until the first key.
struct Watch {
  const Listing& listing;
  int name_row_at, fg, bg;
  bool note_shown = false;

  void operator()(int count) {
    const plat::Screen& s = plat::screen();
    const int old_fg = s.text_color(), old_bg = s.background();
    const int x = con::where_x(), y = con::where_y();
    con::set_text_color(fg);
    con::set_background(bg);
    blank_to_end(kPathColumn, name_row_at);
    const auto real = listing.real_of_alias.find(listing.array[static_cast<size_t>(count)]);
    if (real != listing.real_of_alias.end()) name_row(kPathColumn, name_row_at, real->second, 81);
    show_note();
    con::set_text_color(old_fg);
    con::set_background(old_bg);
    con::move_to(x, y);
  }

  void show_note() {
    if (note_shown) {
      if (!g_done_note.empty()) blank_to_end(kNoteColumn, kNoteRow);
      if (!g_done_detail.empty()) blank_to_end(kNoteColumn, kDetailRow);
      g_done_note.clear();
      g_done_detail.clear();
      return;
    }
    note_shown = true;
    if (g_done_note.empty()) return;
    con::move_to(kNoteColumn, kNoteRow);
    con::write(g_done_note);
    if (g_done_detail.empty()) return;
    con::move_to(kNoteColumn, kDetailRow);
    con::write(g_done_detail);
  }
};

}  // namespace

void set_done_note(std::string_view done, const plat::ChosenFile& fname, std::string_view detail) {
  const std::string label = std::string(done) + " \xC4\xC4\x10 ";
  g_done_note = label + shown_name(fname.real_name, 81 - kNoteColumn - static_cast<int>(label.size()));
  g_done_detail = std::string(detail.substr(0, static_cast<size_t>(81 - kNoteColumn)));
}

void set_format_note(std::string_view note) { g_format_note = note; }

void reset_notes() {
  g_done_note.clear();
  g_format_note.clear();
}

std::string wrkfile(int typ, int bkgrdclr, int hghclr, int lowclr, int frclr, int bkclr, int txclr) {
  char fname[kPathBytes] = "";
  paint_screen(bkgrdclr);
  curoff();
  int result = getfile(fname, typ, hghclr, lowclr, frclr, bkclr, txclr);
  while (result == 1) {
    // A refused change leaves the current directory, which is listed again.
    if (fname[0] != '\0') (void)dos::change_dir(fname);
    paint_screen(bkgrdclr);
    result = getfile(fname, typ, hghclr, lowclr, frclr, bkclr, txclr);
  }
  curon();
  con::set_window(1, 1, 80, 25);
  return fname;
}

int getfile(char* temp, int typ, int hghclr, int lowclr, int frclr, int bkclr, int txclr) {
  Listing listing;
  curoff();
  read_listing(listing);
  const int x = static_cast<int>(listing.array.size());
  temp[0] = '\0';
  if (x == 0) {
    blank();
    return 1;
  }
  sort(listing.array.data(), x);
  const int bottom = x + 2 < 17 ? x + 3 : 17;

  char path[kPathBytes];
  current_path(path);
  con::set_text_color(hghclr);
  con::move_to(kPathColumn, bottom + 3);
  con::print("Path %c%c%c %s", 0xC4, 0xC4, 0x10,
             left_cut(path, 81 - kPathColumn - kPathLabel).c_str());
  con::move_to(41, 3);
  con::print("%c%c%c select a file to process", 0x11, 0xC4, 0xC4);
  if (!g_format_note.empty()) {
    con::move_to(kNoteColumn, kFormatRow);
    con::write(g_format_note);
  }

  Watch watch{listing, bottom + 4, hghclr, plat::screen().background()};
  const int y = scrlmenu(listing.array.data(), x, 2, bottom, 2, 35, typ, hghclr, lowclr, frclr,
                         bkclr, txclr, std::ref(watch));
  if (y == kPickEscape) return 0;
  if (y == kPickDriveChanged) return 1;  // list whatever drive is current now
  const char* row = listing.array[static_cast<size_t>(y)];
  if (!picked_path(temp, path, row)) {
    con::bell();
    return 1;
  }
  return row[0] == '\\' ? 1 : 0;  // a directory row
}

void sort(char** ptr, int fg) {
  for (int gap = fg / 2; gap > 0; gap /= 2) {
    for (int y = 0; y < gap; ++y) {
      for (int z = y; z < fg - gap; z += gap) {
        char* temp1 = ptr[z + gap];
        int t = z;
        while (t >= y && !bytes_smaller(ptr[t], temp1)) {
          ptr[t + gap] = ptr[t];
          t -= gap;
        }
        ptr[t + gap] = temp1;
      }
    }
  }
}

}  // namespace textui

// The action menu and the notices: their layouts, and the key loops
// that read the console's characters until a choice (or Esc) arrives.
#include "quardel/menu.h"

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "cipher/either_file.h"
#include "platform/console.h"
#include "platform/keycodes.h"
#include "textui/frame.h"
#include "textui/names.h"

namespace quardel {
namespace {

// The next character code from the console. An extended key arrives as 0 and
// then its scan code, and some scan codes equal the codes of 1, 2, 3 or Esc
// (Alt+N's is the code of 1): the scan code is skipped, so an extended key
// reads as 0 and chooses nothing.
int next_char() {
  const int ch = con::read_char();
  if (ch == 0) static_cast<void>(con::read_char());
  return ch;
}

// The menu's key table: the choice a character stands for, or 0.
int menu_choice(int ch) {
  switch (ch) {
    case '1': return 1;
    case '2': return 2;
    case '3': return 3;
    case plat::keys::kEscapeChar: return 4;
    default: return 0;
  }
}

void write_at(int col, int row, std::string_view text) {
  con::move_to(col, row);
  con::write(text);
}

void set_colors(int fg, int bg) {
  con::set_text_color(fg);
  con::set_background(bg);
}

void work_area() { con::set_window(1, 3, 80, 23); }

// Whether the file carries the signature of either format. A file that
// cannot be read gets no warning: the road it is given to says why.
bool already_encrypted(const plat::ChosenFile& fname) {
  const plat::Result<cipher::FileFormat> format = cipher::format_of_file(fname.host_path);
  return format && *format != cipher::FileFormat::neither;
}

// The red warning block for a file that already carries a signature.
void draw_encrypted_warning() {
  con::bell();
  set_colors(11, 4);
  for (int row = 13; row <= 18; ++row) write_at(52, row, std::string(25, ' '));
  textui::box(13, 18, 52, 77, 2);
  con::set_text_color(14);
  write_at(56, 15, "NOTE! This file is");
  write_at(56, 16, "already encrypted.");
}

// One magenta key box: three rows of seven cells with the key's name in the middle.
void draw_key_box(int top, std::string_view label) {
  write_at(10, top, "       ");
  write_at(10, top + 1, label);
  write_at(10, top + 2, "       ");
}

void draw_key_boxes() {
  set_colors(11, 5);
  draw_key_box(3, "  <1>  ");
  draw_key_box(7, "  <2>  ");
  draw_key_box(11, "  <3>  ");
  draw_key_box(15, " <Esc> ");
}

// The captions, a path too long for its row cut from the left; below them,
// when the file's name is an alias, the real name on row 20.
void draw_captions(const plat::ChosenFile& fname) {
  set_colors(15, 1);
  con::move_to(19, 4);
  con::print("ENCRYPT the file %s", textui::left_cut(fname.shown, 80 - 18 - 17).c_str());
  con::move_to(19, 8);
  con::print("DECODE the file %s", textui::left_cut(fname.shown, 80 - 18 - 16).c_str());
  write_at(19, 12, "OOPS! wrong file, try again.");
  write_at(19, 16, "NOPE. just quit.");
  if (fname.alias) textui::name_row(19, 20, fname.real_name, 81);
}

// The notice's frame: its sides in work-area columns 15 and 65, its lines
// written from column 17 up to the frame's inner edge.
constexpr int kNoticeLeft = 15;
constexpr int kNoticeRight = 65;
constexpr int kNoticeTextCol = 17;
constexpr int kNoticeLastCol = kNoticeRight - 1;
constexpr std::string_view kPathMark = "!! ";

// Draws the red notice block and its frame, writes `lines` in yellow from
// row 9 and then "Press Esc to continue.", and waits for Esc; every other
// key is ignored.
void notice(const std::vector<std::string>& lines) {
  work_area();
  textui::curoff();
  con::bell();
  set_colors(11, 4);
  const std::string blanks(kNoticeRight - kNoticeLeft, ' ');
  for (int row = 7; row <= 13; ++row) write_at(kNoticeLeft, row, blanks);
  textui::box(7, 13, kNoticeLeft, kNoticeRight, 2);
  con::set_text_color(14);
  int row = 9;
  for (const std::string& line : lines) write_at(kNoticeTextCol, row++, line);
  write_at(kNoticeTextCol, row, "Press Esc to continue.");
  while (next_char() != plat::keys::kEscapeChar) {
  }
}

// Control characters of a text shown as '?'.
std::string printable(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 32) c = '?';
  }
  return shown;
}

// Whether a word of a failure text is a path (DOS or host).
bool is_path(std::string_view word) { return word.find_first_of("\\/") != std::string_view::npos; }

// Lays a failure text out in lines of given rooms, word by word, broken at
// blanks. A path that does not fit where it stands is cut from the left so
// that it fills the line to its end and keeps the file's name; where not even
// "..." and the name fit there, it starts the next line. A plain word longer
// than a whole line is cut there. Each of `paths` is one word wherever it
// stands in the text, blanks and all. `rest` is what did not fit.
struct FailureLayout {
  std::vector<size_t> rooms;
  std::span<const std::string> paths;
  std::vector<std::string> lines{std::string{}};
  bool rest = false;

  // The room left on the last line for a word (after its blank).
  [[nodiscard]] size_t left_on_line() const {
    const std::string& line = lines.back();
    const size_t used = line.size() + (line.empty() ? 0 : 1);
    const size_t room = rooms[lines.size() - 1];
    return used < room ? room - used : 0;
  }
  bool next_line() {
    if (lines.size() == rooms.size()) return false;
    lines.emplace_back();
    return true;
  }
  void append(std::string_view word) {
    if (!lines.back().empty()) lines.back() += ' ';
    lines.back() += word;
  }
  // The shortest cut of a path word that still shows its name: "..." and
  // the path's last part, with the punctuation that follows the path.
  static size_t shortest_cut(std::string_view path, std::string_view tail) {
    const size_t slash = path.find_last_of("\\/");
    return 3 + path.size() - slash + tail.size();
  }
  bool place_path(std::string_view word) {
    const size_t end = word.find_last_not_of(":;,");
    const std::string_view path = word.substr(0, end + 1), tail = word.substr(end + 1);
    const bool name_fits_here = left_on_line() >= shortest_cut(path, tail);
    if (!name_fits_here && !lines.back().empty() && !next_line()) return false;
    if (word.size() <= left_on_line()) {
      append(word);
      return true;
    }
    const int room = static_cast<int>(left_on_line() - tail.size());
    append(textui::left_cut(path, room) + std::string(tail));
    return true;
  }
  bool place_word(std::string_view word) {
    if (word.size() > left_on_line() && !lines.back().empty() && !next_line()) return false;
    const size_t room = left_on_line();
    append(word.substr(0, room));
    return word.size() <= room || place_word(word.substr(room));
  }
  // Where the word that starts at `at` ends: at the next blank, or past the
  // blanks of one of `paths` that starts there.
  [[nodiscard]] size_t word_end(std::string_view text, size_t at) const {
    size_t from = at;
    for (const std::string& path : paths) {
      if (!path.empty() && text.substr(at).starts_with(path)) from = std::max(from, at + path.size());
    }
    return std::min(text.find(' ', from), text.size());
  }
  void lay_out(std::string_view text) {
    size_t at = 0;
    while (at < text.size() && !rest) {
      const size_t blank = word_end(text, at);
      const std::string_view word = text.substr(at, blank - at);
      at = blank + 1;
      if (word.empty()) continue;
      if (word.size() <= left_on_line()) {
        append(word);
      } else {
        rest = !(is_path(word) ? place_path(word) : place_word(word));
      }
    }
  }
};

// A failure text as the notice shows it, after "!! ": printable characters
// only, in at most two lines that end inside the frame (columns 20-64). A
// text too long for them is laid out again with room for "..." at its end.
std::vector<std::string> failure_lines(std::string_view what, const std::vector<std::string>& paths) {
  constexpr size_t kRoom = kNoticeLastCol - (kNoticeTextCol + kPathMark.size()) + 1;
  const std::string text = printable(what);
  std::vector<std::string> shown_paths;
  for (const std::string& path : paths) shown_paths.push_back(printable(path));
  FailureLayout layout{{kRoom, kRoom}, shown_paths};
  layout.lay_out(text);
  if (layout.rest) {
    layout = FailureLayout{{kRoom, kRoom - 3}, shown_paths};
    layout.lay_out(text);
    layout.lines.back() += "...";
  }
  std::vector<std::string> lines = std::move(layout.lines);
  lines.front().insert(0, kPathMark);
  if (lines.size() > 1) lines.back().insert(0, std::string(kPathMark.size(), ' '));
  return lines;
}

// "!! " and the file's path on the notice's first line, cut to end at the
// frame's inner edge.
std::string path_mark_line(std::string_view path) {
  return textui::path_line(kPathMark, printable(path), kNoticeTextCol, kNoticeLastCol);
}

}  // namespace

int menu(const plat::ChosenFile& fname) {
  // The prompt line belongs to the full screen. Only its text colour is set:
  // it takes the background that is current, the cyan the browser leaves.
  con::set_window(1, 1, 80, 25);
  con::set_text_color(11);
  write_at(1, 24, "                     Press the boxed key to make a selection                ");
  work_area();
  con::set_background(1);
  con::clear();
  if (already_encrypted(fname)) draw_encrypted_warning();
  draw_key_boxes();
  draw_captions(fname);
  textui::curoff();
  for (;;) {
    if (const int choice = menu_choice(next_char()); choice != 0) return choice;
  }
}

void yikes() { notice({"!! Y I K E S !!", "Wrong code! Try again, and good luck."}); }

void warncrypt(const char* fname) {
  notice({path_mark_line(fname), "This file was not encrypted by Quardel."});
}

void damagenote(const char* fname) {
  notice({path_mark_line(fname), "Damaged. The file is unchanged."});
}

void failnote(std::string_view what, bool file_changed, const std::vector<std::string>& paths) {
  std::vector<std::string> lines = failure_lines(what, paths);
  lines.emplace_back(file_changed ? "The file was changed; the note above says how."
                                  : "The file is unchanged.");
  notice(lines);
}

void changenote(std::string_view what, const std::vector<std::string>& paths) {
  std::vector<std::string> lines = failure_lines(what, paths);
  lines.emplace_back("QUARDEL left it as it is; nothing is lost.");
  notice(lines);
}

void stopnote(const char* fname) {
  notice({path_mark_line(fname), "Stopped. The file is unchanged."});
}

void recovernote(std::string_view file, std::string_view what, std::string_view files) {
  constexpr size_t kRoom = kNoticeLastCol - kNoticeTextCol + 1;
  auto cut = [](std::string_view text) {
    return text.size() <= kRoom ? std::string(text) : std::string(text.substr(0, kRoom - 3)) + "...";
  };
  notice({path_mark_line(file), printable(cut(what)), printable(cut(files))});
}

}  // namespace quardel

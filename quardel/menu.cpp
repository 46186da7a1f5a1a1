// The action menu and the notices: their layouts, and the key loops
// that read the console's characters until a choice (or Esc) arrives.
#include "quardel/menu.h"

#include <algorithm>
#include <string>
#include <vector>

#include "cipher/format.h"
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

// The red warning block for a file that already carries the signature.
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

// Draws the red notice block and its frame, writes `lines` in yellow from
// row 9 and then "Press Esc to continue.", and waits for Esc; every other
// key is ignored.
void notice(const std::vector<std::string>& lines) {
  work_area();
  textui::curoff();
  con::bell();
  set_colors(11, 4);
  for (int row = 7; row <= 13; ++row) write_at(15, row, std::string(50, ' '));
  textui::box(7, 13, 15, 65, 2);
  con::set_text_color(14);
  int row = 9;
  for (const std::string& line : lines) write_at(17, row++, line);
  write_at(17, row, "Press Esc to continue.");
  while (next_char() != plat::keys::kEscapeChar) {
  }
}

// A failure text as the notice shows it, after "!! ": printable characters
// only, in at most two lines that end inside the frame (columns 20-64),
// broken at a blank where one is near; a longer text is cut and ends in "...".
std::vector<std::string> failure_lines(std::string_view what) {
  constexpr size_t kRoom = 64 - 20 + 1;
  std::string text(what);
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 32) c = '?';
  }
  std::vector<std::string> lines;
  do {
    size_t cut = text.size() <= kRoom ? text.size() : text.rfind(' ', kRoom);
    if (cut == std::string::npos || cut == 0) cut = std::min(kRoom, text.size());
    lines.push_back(text.substr(0, cut));
    text.erase(0, cut);
    if (!text.empty() && text.front() == ' ') text.erase(0, 1);
  } while (!text.empty() && lines.size() < 2);
  if (!text.empty()) {
    lines.back().resize(std::min(lines.back().size(), kRoom - 3));
    lines.back() += "...";
  }
  lines.front().insert(0, "!! ");
  if (lines.size() > 1) lines.back().insert(0, "   ");
  return lines;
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
  if (cipher::ckencrpt(fname) != 0) draw_encrypted_warning();
  draw_key_boxes();
  draw_captions(fname);
  textui::curoff();
  for (;;) {
    if (const int choice = menu_choice(next_char()); choice != 0) return choice;
  }
}

void yikes() { notice({"!! Y I K E S !!", "Wrong code! Try again, and good luck."}); }

void warncrypt(const char* fname) {
  notice({"!! " + textui::left_cut(fname, 80 - 16 - 3), "This file was not encrypted by Quardel."});
}

void failnote(std::string_view what, bool file_changed) {
  std::vector<std::string> lines = failure_lines(what);
  lines.emplace_back(file_changed ? "The file was changed; the note above says how."
                                  : "The file is unchanged.");
  notice(lines);
}

void changenote(std::string_view what) {
  std::vector<std::string> lines = failure_lines(what);
  lines.emplace_back("QUARDEL left it as it is; nothing is lost.");
  notice(lines);
}

void stopnote(const char* fname) {
  notice({"!! " + textui::left_cut(fname, 80 - 16 - 3), "Stopped. The file is unchanged."});
}

void recovernote(std::string_view file, std::string_view what, std::string_view files) {
  constexpr size_t kRoom = 64 - 17 + 1;
  auto printable = [](std::string text) {
    for (char& c : text) {
      if (static_cast<unsigned char>(c) < 32) c = '?';
    }
    return text;
  };
  auto cut = [](std::string_view text) {
    return text.size() <= kRoom ? std::string(text) : std::string(text.substr(0, kRoom - 3)) + "...";
  };
  constexpr size_t kPathRoom = kRoom - 3;
  const std::string path = file.size() <= kPathRoom
                               ? std::string(file)
                               : "..." + std::string(file.substr(file.size() - (kPathRoom - 3)));
  notice({"!! " + printable(path), printable(cut(what)), printable(cut(files))});
}

}  // namespace quardel

// The line editor on the headless console: its key tables, insert and
// overwrite, local redraws, the navigation mode and the length limit.
#include "textui/edit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/keycodes.h"
#include "tests/support/headless.h"
#include "textui/frame.h"

namespace {

namespace keys = plat::keys;

// The field starts at screen (10, 5); the row around it is pre-filled with
// dots so that cells the editor writes, blanks it leaves and cells it must
// not touch can all be told apart.
constexpr int kCol = 10;
constexpr int kRow = 5;
// Wider than the longest text in the table, which has 6 characters, so a stray write behind the
// text would show up in place of a dot.
constexpr int kShown = 12;

// The cast to an unsigned byte matters for characters such as \x80 and \xff, which are negative
// where char is signed.
std::vector<uint16_t> typed(std::string_view text) {
  std::vector<uint16_t> out;
  for (char c : text) out.push_back(keys::key_for_char(static_cast<uint8_t>(c)));
  return out;
}

// Joins key scripts: typed("ab") + kEnter gives three keys. The left script is taken by value and
// extended, so the operands stay as they were. A bare braced list cannot stand beside +, which is
// why the table spells out the vector type.
std::vector<uint16_t> operator+(std::vector<uint16_t> a, const std::vector<uint16_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One edit as seen from outside. The cursor column is taken before the last key is handled, so it
// shows the effect of all the keys before that one.
struct Outcome {
  int result = 0;
  std::string text;    // the buffer afterwards
  std::string shown;   // kShown cells from the field's start
  int cursor_col = 0;  // screen column of the cursor at the last key read
  int bells = 0;
};

// Runs one edit on a new console whose window is the full screen, so window and screen coordinates
// agree. lm is the length limit; fg is no colour here but decides whether Up, Down and F10 end the
// edit.
Outcome run_edit(int fg, int lm, std::string_view initial, const std::vector<uint16_t>& script) {
  plat::HeadlessConsole console;
  textui::reset_cursor_state();
  con::set_window(1, 1, 80, 25);
  con::set_text_color(15);
  con::set_background(3);
  con::move_to(kCol, kRow);
  con::write(std::string(kShown + 4, '.'));
  // Writing the dots moved the cursor 16 columns on; the edit takes the cursor position as the
  // start of its field.
  con::move_to(kCol, kRow);

  for (uint16_t k : script) console.device.push(k);
  Outcome out;
  // Each read overwrites the column, so the value from the last read remains.
  console.device.on_read([&out](const plat::Screen& s) { out.cursor_col = s.cursor_col(); });

  // The zero fill supplies the terminator that the memcpy below does not copy. 64 bytes also hold
  // the 44 characters that edit accepts at most, with their terminator.
  unsigned char buffer[64] = {};
  std::memcpy(buffer, initial.data(), initial.size());
  out.result = textui::edit(fg, lm, buffer);
  out.text = reinterpret_cast<const char*>(buffer);
  out.shown = plat::text_at(console.screen(), kCol, kRow, kShown);
  out.bells = console.screen().bell_count();
  EXPECT_EQ(console.device.keys_left(), 0u) << "the edit ended before its last key";
  return out;
}

struct Case {
  const char* what;
  int lm;
  const char* initial;
  std::vector<uint16_t> script;  // must end with a key that ends the edit
  const char* text;
  const char* shown;
  int cursor;  // field-relative cursor column (0 = before the first character)
};

const std::vector<uint16_t> kEnter{keys::kEnter};

// Editing starts in insert mode with the cursor behind the initial text. In "abcde" three Lefts
// take it from 5 to 2, between b and c: Backspace then removes b and leaves the cursor at 1, while
// Delete removes c and leaves it at 2. The text is one shorter, so its old last cell becomes a
// blank and the dots behind it stay. In overwrite mode a full field still accepts letters over
// existing ones, but "ab" with limit 4 takes x and y at its end and drops z.
TEST(EditKeys, TableOfEditsGivesTextScreenAndCursor) {
  const std::vector<Case> cases = {
      {"letter in a one-character field", 1, "", typed("a") + kEnter, "a", "a...........", 1},
      {"second letter dropped at the limit", 1, "", typed("ab") + kEnter, "a", "a...........", 1},
      {"backspace erases the only letter", 1, "", typed("a") + std::vector<uint16_t>{keys::kBackspace, keys::kEnter},
       "", " ...........", 0},
      {"enter alone", 1, "", kEnter, "", "............", 0},
      {"initial text drawn, cursor after it", 5, "abc", kEnter, "abc", "abc.........", 3},
      {"home then x dropped when the field is full", 5, "", typed("abcde") +
           std::vector<uint16_t>{keys::kHome} + typed("x") + kEnter, "abcde", "abcde.......", 0},
      {"overwrite mode replaces at home", 5, "", typed("abcde") +
           std::vector<uint16_t>{keys::kInsert, keys::kHome} + typed("x") + kEnter, "xbcde", "xbcde.......", 1},
      {"overwrite ignores the limit but keeps the length", 5, "abcde",
       std::vector<uint16_t>{keys::kInsert, keys::kHome} + typed("xyz") + kEnter, "xyzde", "xyzde.......", 3},
      {"overwrite at the end appends up to the limit", 4, "ab",
       std::vector<uint16_t>{keys::kInsert} + typed("xyz") + kEnter, "abxy", "abxy........", 4},
      {"insert inside shifts the rest right", 6, "abcde",
       std::vector<uint16_t>{keys::kHome} + typed("x") + kEnter, "xabcde", "xabcde......", 1},
      {"insert toggled twice is insert again", 6, "abcde",
       std::vector<uint16_t>{keys::kInsert, keys::kInsert, keys::kHome} + typed("x") + kEnter, "xabcde", "xabcde......", 1},
      {"backspace between b and c", 5, "abcde",
       std::vector<uint16_t>{keys::kLeft, keys::kLeft, keys::kLeft, keys::kBackspace, keys::kEnter},
       "acde", "acde .......", 1},
      {"delete between b and c", 5, "abcde",
       std::vector<uint16_t>{keys::kLeft, keys::kLeft, keys::kLeft, keys::kDelete, keys::kEnter},
       "abde", "abde .......", 2},
      {"backspace at the end", 5, "abcde", std::vector<uint16_t>{keys::kBackspace, keys::kEnter},
       "abcd", "abcd .......", 4},
      {"backspace at the start does nothing", 5, "abcde",
       std::vector<uint16_t>{keys::kHome, keys::kBackspace, keys::kEnter}, "abcde", "abcde.......", 0},
      {"delete at the end does nothing", 5, "abcde", std::vector<uint16_t>{keys::kDelete, keys::kEnter},
       "abcde", "abcde.......", 5},
      {"delete at home", 5, "abcde", std::vector<uint16_t>{keys::kHome, keys::kDelete, keys::kEnter},
       "bcde", "bcde .......", 0},
      {"left stops at the start", 5, "ab",
       std::vector<uint16_t>{keys::kLeft, keys::kLeft, keys::kLeft, keys::kEnter}, "ab", "ab..........", 0},
      {"right stops at the end", 5, "ab",
       std::vector<uint16_t>{keys::kHome, keys::kRight, keys::kRight, keys::kRight, keys::kEnter}, "ab", "ab..........", 2},
      {"end after home", 5, "abc", std::vector<uint16_t>{keys::kHome, keys::kEnd, keys::kEnter}, "abc", "abc.........", 3},
      {"other extended keys change nothing", 5, "abc",
       std::vector<uint16_t>{keys::kLeft, keys::kPageUp, keys::kPageDown, keys::kF1, keys::kF11,
                             keys::extended(0x3C), keys::kEnter}, "abc", "abc.........", 2},
      {"up, down and F10 do nothing with fg 5", 5, "abc",
       std::vector<uint16_t>{keys::kLeft, keys::kUp, keys::kDown, keys::kF10, keys::kEnter}, "abc", "abc.........", 2},
      {"control codes and high bytes are characters", 5, "",
       typed("\x01\x80\xff\x09") + kEnter, "\x01\x80\xff\x09", "\x01\x80\xff\x09........", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome out = run_edit(5, c.lm, c.initial, c.script);
    // Every script in the table ends with Enter, which returns 2.
    EXPECT_EQ(out.result, 2);
    EXPECT_EQ(out.text, c.text);
    EXPECT_EQ(out.shown, c.shown);
    EXPECT_EQ(out.cursor_col, kCol + c.cursor);
  }
}

// With fg 1 each of these keys returns its own code, Down sharing 2 with Enter. The table above
// covers fg 5, where the same keys are ignored.
TEST(EditKeys, NavigationKeysEndTheEditOnlyBelowFgFive) {
  struct Nav { uint16_t key; int result; };
  for (const Nav& n : {Nav{keys::kUp, 1}, Nav{keys::kDown, 2}, Nav{keys::kF10, 3}}) {
    SCOPED_TRACE(n.key);
    // The script is this one key, so an edit that did not end on it would ask for another and run
    // out of keys.
    const Outcome out = run_edit(1, 5, "ab", {n.key});
    EXPECT_EQ(out.result, n.result);
    EXPECT_EQ(out.text, "ab");
  }
}

// Escape does not restore the initial text. Left puts the cursor between b and c, Backspace
// removes b, and "ac" stays in the buffer and on the screen.
TEST(EditKeys, EscapeReturnsMinusOneWithTheBufferAsEdited) {
  const Outcome out = run_edit(5, 5, "", typed("abc") + std::vector<uint16_t>{keys::kLeft, keys::kBackspace,
                                                                               keys::kEscape});
  EXPECT_EQ(out.result, -1);
  EXPECT_EQ(out.text, "ac");
  EXPECT_EQ(out.shown, "ac .........");
}

// "a\ab" is three characters, a, the bell code and b, since \a is an escape of one letter. All
// three are stored and count towards the length.
TEST(EditKeys, BellCodeRingsWithoutFillingItsCell) {
  const Outcome out = run_edit(5, 5, "", typed("a\ab") + kEnter);
  EXPECT_EQ(out.text, "a\ab");
  EXPECT_EQ(out.bells, 1);
  // The bell's cell keeps what it showed; b goes to the column after it.
  EXPECT_EQ(out.shown.substr(0, 4), "a.b.");
  // The bell counts as a column although nothing is drawn there, which keeps the cursor in step
  // with the buffer index.
  EXPECT_EQ(out.cursor_col, kCol + 3);
}

// Works without run_edit because it needs the cursor row at every key read, not just the column at
// the last one.
TEST(EditKeys, LineFeedMovesDownUntilTheNextKeyPutsTheCursorBack) {
  plat::HeadlessConsole console;
  con::set_window(1, 1, 80, 25);
  con::move_to(kCol, kRow);
  console.device.push_text("a\nb");
  console.device.push(keys::kEnter);
  std::vector<int> rows;
  console.device.on_read([&rows](const plat::Screen& s) { rows.push_back(s.cursor_row()); });
  unsigned char buffer[8] = {};
  EXPECT_EQ(textui::edit(5, 5, buffer), 2);
  EXPECT_STREQ(reinterpret_cast<const char*>(buffer), "a\nb");
  // One entry for each of a, line feed, b and Enter. The third is the read right after the line
  // feed, and it finds the cursor on the field's row again.
  EXPECT_EQ(rows, (std::vector<int>{kRow, kRow, kRow, kRow}));
  EXPECT_EQ(console.screen().cell(kCol, kRow).ch, 'a');
  // The line feed takes up a column like any stored character, so b lands two columns after a.
  EXPECT_EQ(console.screen().cell(kCol + 2, kRow).ch, 'b');
}

// The colours come from the console state set before the call: the text appears in 14 on 4
// although fg is 5.
TEST(EditKeys, TextTakesTheCallersColours) {
  plat::HeadlessConsole console;
  con::move_to(kCol, kRow);
  con::set_text_color(14);
  con::set_background(4);
  console.device.push_text("xyz");
  console.device.push(keys::kEnter);
  unsigned char buffer[8] = {};
  EXPECT_EQ(textui::edit(5, 5, buffer), 2);
  EXPECT_TRUE(plat::all_colours(console.screen(), kCol, kRow, 3, 14, 4));
  // The cell behind the text still has the colours of an unwritten cell, so the edit coloured no
  // more than its three characters.
  EXPECT_TRUE(plat::all_colours(console.screen(), kCol + 3, kRow, 1, 7, 0));
}

// 50 letters lie between the two limits: a limit of 60 would keep them all, while 44 drops the
// last six.
TEST(EditKeys, LimitAboveFortyFourIsHeldToFortyFour) {
  const Outcome out = run_edit(5, 60, "", typed(std::string(50, 'q')) + kEnter);
  EXPECT_EQ(out.text, std::string(44, 'q'));
}

}  // namespace

// The scrolling pick list on the headless console: frame, pages and bar,
// wrap and scroll, first-character jump, marks, Enter, Esc and F10.
#include "textui/pick.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/keycodes.h"
#include "tests/support/headless.h"
#include "tests/support/temp_drives.h"
#include "textui/frame.h"

namespace {

namespace keys = plat::keys;

// The browser's geometry and colours: work area window, frame columns 2-35,
// bar white on blue, frame light cyan on cyan, rows yellow (so that the first
// page, drawn in black, can be told from later ones).
constexpr int kTop = 2;
constexpr int kLeft = 2;
constexpr int kRight = 35;
constexpr int kHigh = 15, kLow = 1, kFrame = 11, kBack = 3, kText = 14;
constexpr int kWorkTop = 3;  // work-area row n is screen row n + 2

uint16_t key_for(char c) { return keys::key_for_char(static_cast<uint8_t>(c)); }

// Item texts in buffers with room for a mark.
struct Items {
  std::vector<std::array<char, 32>> buffers;
  std::vector<char*> ptr;
  explicit Items(const std::vector<std::string>& texts) : buffers(texts.size()) {
    for (size_t i = 0; i < texts.size(); ++i) {
      std::snprintf(buffers[i].data(), buffers[i].size(), "%s", texts[i].c_str());
      ptr.push_back(buffers[i].data());
    }
  }
  [[nodiscard]] std::string text(size_t i) const { return ptr[i]; }
};

// n items "ITEM00".."ITEMnn".
std::vector<std::string> numbered(int n) {
  std::vector<std::string> texts;
  for (int i = 0; i < n; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "ITEM%02d", i);
    texts.emplace_back(name);
  }
  return texts;
}

// What one list row showed: the item text (from column 7, trailing blanks
// dropped) and the colours of the line's first cell.
struct RowView {
  std::string text;
  int fg, bg;
};

RowView row_view(const plat::Screen& s, int list_row) {
  const int screen_row = kTop + list_row + kWorkTop - 1;
  std::string text = plat::text_at(s, 7, screen_row, 28);
  text.erase(text.find_last_not_of(' ') + 1);
  const plat::Cell first = s.cell(3, screen_row);
  return {text, first.fg(), first.bg()};
}

// A run of scrlmenu with the screen kept at every key read.
struct MenuRun {
  int result = 0;
  std::vector<plat::Screen> shots;  // the screen before each key was taken
  plat::Screen after;
  int fg_after = 0, bg_after = 0;

  // The rows of the page on the screen before key k (or after the run, k -1).
  [[nodiscard]] std::vector<std::string> page(int k, int rows) const {
    const plat::Screen& s = k < 0 ? after : shots[static_cast<size_t>(k)];
    std::vector<std::string> out;
    for (int r = 1; r <= rows; ++r) out.push_back(row_view(s, r).text);
    return out;
  }
  // The list row (from 1) that shows the bar before key k, or 0.
  [[nodiscard]] int bar(int k, int rows) const {
    const plat::Screen& s = k < 0 ? after : shots[static_cast<size_t>(k)];
    for (int r = 1; r <= rows; ++r) {
      const RowView v = row_view(s, r);
      if (v.fg == kHigh && v.bg == kLow) return r;
    }
    return 0;
  }
};

MenuRun run_menu(Items& items, int bottom, const std::vector<uint16_t>& script, int left = kLeft,
             int right = kRight) {
  plat::HeadlessConsole console;
  textui::reset_cursor_state();
  con::set_window(1, 3, 80, 23);
  con::set_background(1);
  con::clear();
  for (uint16_t k : script) console.device.push(k);
  MenuRun run;
  console.device.on_read([&run](const plat::Screen& s) { run.shots.push_back(s); });
  run.result = textui::scrlmenu(items.ptr.data(), static_cast<int>(items.ptr.size()), kTop, bottom,
                                left, right, 2, kHigh, kLow, kFrame, kBack, kText);
  run.after = console.screen();
  run.fg_after = console.screen().text_color();
  run.bg_after = console.screen().background();
  EXPECT_EQ(console.device.keys_left(), 0u) << "the list ended before its last key";
  return run;
}

std::vector<std::string> expected_page(int first, int rows) {
  std::vector<std::string> out;
  for (int i = first; i < first + rows; ++i) out.push_back(numbered(first + rows)[static_cast<size_t>(i)]);
  return out;
}

TEST(PickFrame, FramePageAndBarOfAThreeItemList) {
  Items items({"AAA", "BBB", "CCC"});
  const MenuRun run = run_menu(items, 6, {keys::kEnter});
  const plat::Screen& s = run.shots[0];
  // Frame rows 2-6, columns 2-35 of the work area: screen rows 4-8.
  EXPECT_EQ(s.cell(2, 4).ch, 0xDA);
  EXPECT_EQ(s.cell(35, 4).ch, 0xBF);
  EXPECT_EQ(s.cell(2, 8).ch, 0xC0);
  EXPECT_EQ(s.cell(35, 8).ch, 0xD9);
  EXPECT_TRUE(plat::all_chars(s, 3, 4, 32, 0xC4));
  EXPECT_TRUE(plat::all_colours(s, 2, 4, 34, kFrame, kBack));
  EXPECT_EQ(s.cell(36, 5).ch, 0xDB);  // shadow
  EXPECT_TRUE(plat::all_chars(s, 3, 9, 34, 0xDB));
  // Each line: four blanks, the text, blanks to column 34.
  EXPECT_EQ(plat::text_at(s, 3, 6, 32), "    BBB" + std::string(25, ' '));
  EXPECT_EQ(run.page(0, 3), (std::vector<std::string>{"AAA", "BBB", "CCC"}));
  EXPECT_EQ(run.bar(0, 3), 1);
  EXPECT_TRUE(plat::all_colours(s, 3, 5, 32, kHigh, kLow));
  // The first page is drawn in black on the list background.
  EXPECT_TRUE(plat::all_colours(s, 3, 6, 32, 0, kBack));
  EXPECT_FALSE(s.cursor_visible());
  EXPECT_EQ(textui::curs, 0);
  // Behind the bar, in column d.
  EXPECT_EQ(s.cursor_col(), kRight);
  EXPECT_EQ(s.cursor_row(), 5);
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.fg_after, kText);
  EXPECT_EQ(run.bg_after, kBack);
}

TEST(PickMoves, OneItemListWrapsOntoItself) {
  Items items({"ONLY"});
  const MenuRun run = run_menu(items, 4, {keys::kUp, keys::kDown, keys::kEnter});
  for (int k = 1; k <= 2; ++k) {
    EXPECT_EQ(run.page(k, 1), (std::vector<std::string>{"ONLY"}));
    EXPECT_EQ(run.bar(k, 1), 1);
  }
  EXPECT_EQ(run.result, 0);
}

TEST(PickMoves, WrapsAtBothEndsOfATwentyItemList) {
  Items items(numbered(20));
  const MenuRun run = run_menu(items, 17, {keys::kUp, keys::kDown, keys::kEnter});
  EXPECT_EQ(run.page(1, 14), expected_page(6, 14));
  EXPECT_EQ(run.bar(1, 14), 14);
  EXPECT_EQ(run.page(2, 14), expected_page(0, 14));
  EXPECT_EQ(run.bar(2, 14), 1);
  EXPECT_EQ(run.result, 0);
}

TEST(PickMoves, ScrollsByOneRowPastTheBottomAndTheTop) {
  Items items(numbered(20));
  std::vector<uint16_t> script(13, keys::kDown);
  script.push_back(keys::kDown);                            // key 14: one row down
  script.insert(script.end(), 13, keys::kUp);               // back to the top row
  script.push_back(keys::kUp);                              // key 28: one row up
  script.push_back(keys::kEnter);
  const MenuRun run = run_menu(items, 17, script);
  EXPECT_EQ(run.page(13, 14), expected_page(0, 14));
  EXPECT_EQ(run.bar(13, 14), 14);
  EXPECT_EQ(run.page(14, 14), expected_page(1, 14));
  EXPECT_EQ(run.bar(14, 14), 14);
  EXPECT_EQ(run.page(27, 14), expected_page(1, 14));
  EXPECT_EQ(run.bar(27, 14), 1);
  EXPECT_EQ(run.page(28, 14), expected_page(0, 14));
  EXPECT_EQ(run.bar(28, 14), 1);
  EXPECT_EQ(run.result, 0);
  // Pages after the first are drawn in the rows' own colours.
  EXPECT_EQ(row_view(run.shots[1], 3).fg, kText);
}

TEST(PickJump, FirstCharacterJumpsToTheFirstMatchFromTheTop) {
  std::vector<std::string> texts = numbered(40);
  texts[30] = "KEEP";
  texts[35] = "KITE";
  Items items(texts);
  const MenuRun run = run_menu(items, 17, {key_for('k'), key_for('K'), key_for('Z'), keys::kEnter});
  std::vector<std::string> want(texts.begin() + 17, texts.begin() + 31);
  EXPECT_EQ(run.page(1, 14), want);
  EXPECT_EQ(run.bar(1, 14), 14);
  EXPECT_EQ(run.page(2, 14), want);  // the same letter again stays on item 30
  EXPECT_EQ(run.bar(2, 14), 14);
  EXPECT_EQ(run.bar(3, 14), 14);     // no match: nothing moves
  EXPECT_EQ(run.result, 30);
}

TEST(PickJump, FoldingAndMarksDecideWhatIsFound) {
  struct Case {
    const char* what;
    uint8_t typed;
    int result;
  };
  // Item 1 is marked (begins with 0x04), item 2 a directory row.
  const std::vector<Case> cases = {
      {"lower case finds capitals", 'c', 3},
      {"a bar folds to a backslash", '|', 2},
      {"a marked item is not found by its letter", 'm', 0},
      {"a byte below 0x61 is not folded", 'C' - 0x20, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Items items({"ALPHA", "\x04 MARKED", "\\DIR", "CHARLIE"});
    const MenuRun run = run_menu(items, 6, {keys::key_for_char(c.typed), keys::kEnter});
    EXPECT_EQ(run.result, c.result);
  }
}

TEST(PickMarks, SpaceMarksMovesOnAndShowsThePageInGreyOnBlack) {
  Items items({"ALPHA", "BRAVO", "CHARLIE", "DELTA"});
  const MenuRun run = run_menu(items, 6, {keys::kSpace, keys::kPageDown, keys::kDown, keys::kSpace,
                                      keys::kEnter});
  EXPECT_EQ(run.page(1, 3), (std::vector<std::string>{"\x04 ALPHA", "BRAVO", "CHARLIE"}));
  EXPECT_EQ(run.bar(1, 3), 2);
  EXPECT_EQ(row_view(run.shots[1], 1).fg, 7);
  EXPECT_EQ(row_view(run.shots[1], 1).bg, 0);
  // An extended key without an action redraws nothing.
  EXPECT_EQ(row_view(run.shots[2], 1).fg, 7);
  // The next move draws the page in the rows' colours again.
  EXPECT_EQ(row_view(run.shots[3], 1).fg, kText);
  EXPECT_EQ(row_view(run.shots[3], 1).bg, kBack);
  EXPECT_EQ(run.bar(3, 3), 3);
  // Space on CHARLIE marks it; the bar reaches DELTA and scrolls.
  EXPECT_EQ(run.page(4, 3), (std::vector<std::string>{"BRAVO", "\x04 CHARLIE", "DELTA"}));
  EXPECT_EQ(run.result, 3);
  EXPECT_EQ(items.text(0), "\x04 ALPHA");
  EXPECT_EQ(items.text(2), "\x04 CHARLIE");
}

TEST(PickMarks, SpaceOnTheLastItemWrapsToTheFirstPage) {
  Items items(numbered(20));
  const MenuRun run = run_menu(items, 17, {keys::kUp, keys::kSpace, keys::kEnter});
  EXPECT_EQ(items.text(19), "\x04 ITEM19");
  EXPECT_EQ(run.page(2, 14), expected_page(0, 14));
  EXPECT_EQ(run.bar(2, 14), 1);
  EXPECT_EQ(run.result, 0);
}

TEST(PickMarks, SpaceTwiceUnmarks) {
  Items items({"ALPHA", "BRAVO"});
  const MenuRun run = run_menu(items, 4, {keys::kSpace, keys::kSpace, keys::kSpace, keys::kEscape});
  EXPECT_EQ(items.text(0), "ALPHA");
  EXPECT_EQ(items.text(1), "\x04 BRAVO");
  EXPECT_EQ(run.result, -1);
}

TEST(PickMarks, SpaceOnADirectoryRowRingsAndStillMovesOn) {
  Items items({"\\..", "\\DOS", "FILE"});
  const MenuRun run = run_menu(items, 6, {keys::kSpace, keys::kEnter});
  EXPECT_EQ(items.text(0), "\\..");
  EXPECT_EQ(run.after.bell_count(), 1);
  EXPECT_EQ(run.bar(1, 3), 2);
  EXPECT_EQ(run.result, 1);
}

TEST(PickMarks, SpaceIsIgnoredWhenTheFrameStartsInColumnThirtyFive) {
  Items items({"ALPHA", "BRAVO", "CHARLIE"});
  const MenuRun run = run_menu(items, 6, {keys::kSpace, keys::kEnter}, 35, 68);
  EXPECT_EQ(items.text(0), "ALPHA");
  EXPECT_EQ(run.result, 0);
  // The bar stays on the first row of this frame (text from column 40).
  EXPECT_TRUE(plat::all_colours(run.shots[1], 36, 5, 32, kHigh, kLow));
  EXPECT_EQ(plat::text_at(run.shots[1], 40, 5, 5), "ALPHA");
}

TEST(PickEnds, EnterOnAMarkedItemReturnsItUnmarkedAndKeepsOtherMarks) {
  Items items({"ALPHA", "BRAVO", "CHARLIE"});
  const MenuRun run = run_menu(items, 6, {keys::kSpace, keys::kSpace, keys::kUp, keys::kEnter});
  EXPECT_EQ(run.result, 1);
  EXPECT_EQ(items.text(0), "\x04 ALPHA");
  EXPECT_EQ(items.text(1), "BRAVO");
}

TEST(PickEnds, EscapeReturnsMinusOneWhateverWasMarked) {
  Items items({"ALPHA", "BRAVO", "CHARLIE"});
  const MenuRun run = run_menu(items, 6, {keys::kSpace, keys::kDown, keys::kEscape});
  EXPECT_EQ(run.result, -1);
  EXPECT_EQ(items.text(0), "\x04 ALPHA");
  EXPECT_EQ(run.fg_after, kText);
  EXPECT_EQ(run.bg_after, kBack);
}

TEST(PickEnds, F10RunsTheDrivePromptAndReturnsMinusTwo) {
  struct Case {
    const char* what;
    char typed;
    int drive;  // current afterwards, 0 = A
    int bells;
  };
  for (const Case& c : {Case{"a drive that exists", 'd', 3, 0}, Case{"a refused letter", '1', 2, 1}}) {
    SCOPED_TRACE(c.what);
    test_support::TempDrives drives("CD");
    Items items({"ALPHA", "BRAVO"});
    const MenuRun run = run_menu(items, 4, {keys::kF10, key_for(c.typed), keys::kEnter});
    EXPECT_EQ(run.result, -2);
    EXPECT_EQ(dos::current_drive(), c.drive);
    EXPECT_EQ(run.after.bell_count(), c.bells);
    EXPECT_TRUE(plat::find_text(run.after, "Enter the new drive letter: ").has_value());
    EXPECT_EQ(run.fg_after, 7);
    EXPECT_EQ(run.bg_after, 0);
    EXPECT_EQ(textui::curs, 0);
  }
}

TEST(PickGuards, NoItemsReturnsMinusOneAndAnOversizedFrameIsCutToTheItems) {
  plat::HeadlessConsole console;
  std::vector<char*> none;
  EXPECT_EQ(textui::scrlmenu(none.data(), 0, kTop, 17, kLeft, kRight, 2, kHigh, kLow, kFrame, kBack,
                             kText),
            -1);
  EXPECT_EQ(console.device.reads(), 0);

  Items items({"ALPHA", "BRAVO"});
  const MenuRun run = run_menu(items, 17, {keys::kUp, keys::kEnter});
  EXPECT_EQ(run.shots[0].cell(2, kTop + 3 + 2).ch, 0xC0);  // bottom edge right after two rows
  EXPECT_EQ(run.page(1, 2), (std::vector<std::string>{"ALPHA", "BRAVO"}));
  EXPECT_EQ(run.bar(1, 2), 2);
  EXPECT_EQ(run.result, 1);
}

}  // namespace

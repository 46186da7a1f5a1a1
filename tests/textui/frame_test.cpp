// The screen frame (borders, banner, footers), framed boxes with shadows,
// the cursor switch and the key read.
#include "textui/frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/keycodes.h"
#include "tests/support/headless.h"

namespace textui {
namespace {

using plat::all_chars;
using plat::all_colours;
using plat::text_at;

// Draws the frame, boxes and cursor changes on a headless console and compares the cells, the
// current colours and the recorded cursor calls with exact values. The fixture owns the console,
// so each test has its own screen, and screen() returns a live reference: one taken before a
// drawing call shows its result afterwards. For tests in the work area, build_work_area draws the
// frame in the full window and then narrows the window to rows 3-23, so box coordinates there lie
// two rows above screen coordinates. box draws in the current colours, which therefore have to be
// set first.
const std::string kBanner = std::string(27, ' ') + "\xF0\xF0\xF0\xF0  Q U A R D E L  \xF0\xF0\xF0\xF0";
// 58 characters with the final blank, so from column 12 the footer ends in column 69.
const std::string kBrowserFooter =
    "[F10] change drive" + std::string(9, ' ') + "\x11\xC4\xC4\xD9 select" + std::string(9, ' ') +
    "[Esc] quit ";
const std::string kCodeFooter = "Type your encryption key and press ENTER";

class Frame : public ::testing::Test {
 protected:
  [[nodiscard]] const plat::Screen& screen() const { return console_.screen(); }

  // The full screen as every screen builds it: frame, then a blue work area.
  void build_work_area(int flg) {
    con::set_window(1, 1, 80, 25);
    showscrn(flg);
    // Narrowed after the frame is drawn, so that clear() paints rows 3-23 blue and leaves the
    // borders, banner and footer alone.
    con::set_window(1, 3, 80, 23);
    con::set_background(1);
    con::clear();
  }

  plat::HeadlessConsole console_;
};

TEST_F(Frame, BrowserFrameHasBordersBannerFooterAndCyanEverywhereElse) {
  // Leftover text that showscrn has to wipe; on an empty screen a missing clear would go
  // unnoticed.
  con::write("junk");
  showscrn(1);
  const plat::Screen& s = screen();
  EXPECT_TRUE(all_chars(s, 1, 1, 80, 0xDF)) << plat::dump(s);
  EXPECT_TRUE(all_chars(s, 1, 25, 80, 0xDC)) << plat::dump(s);
  EXPECT_EQ(text_at(s, 1, 2, 52), kBanner);
  EXPECT_EQ(text_at(s, 12, 24, 58), kBrowserFooter);
  EXPECT_TRUE(all_chars(s, 53, 2, 28, ' '));
  EXPECT_TRUE(all_chars(s, 1, 24, 11, ' '));
  EXPECT_TRUE(all_chars(s, 70, 24, 11, ' '));
  EXPECT_TRUE(plat::blank_area(s, 1, 3, 80, 23, 3));
  for (int row = 1; row <= 25; ++row) EXPECT_TRUE(all_colours(s, 1, row, 80, 11, 3)) << row;
  EXPECT_EQ(s.text_color(), 11);
  EXPECT_EQ(s.background(), 3);
  EXPECT_EQ(s.window(), (plat::Window{1, 1, 80, 25}));
  EXPECT_TRUE(s.cursor_shape_calls().empty());
}

TEST_F(Frame, FooterDependsOnScreenNumber) {
  struct Case {
    int flg;
    std::string row24;
  };
  const Case cases[] = {
      {1, std::string(11, ' ') + kBrowserFooter.substr(0, 57)},  // trailing blank trimmed
      {2, ""},
      {3, std::string(19, ' ') + kCodeFooter},
      {0, ""},
      {4, ""},
      {-1, ""},
  };
  for (const Case& c : cases) {
    // All cases draw on the same screen, so the empty row expected for 2 and for 0 also shows that
    // the footer of the case before was erased.
    showscrn(c.flg);
    EXPECT_EQ(plat::trimmed_row(screen(), 24), c.row24) << "flg " << c.flg;
    EXPECT_EQ(text_at(screen(), 1, 2, 52), kBanner) << "flg " << c.flg;
    EXPECT_TRUE(all_colours(screen(), 1, 24, 80, 11, 3)) << "flg " << c.flg;
  }
}

// box(7, 13, 15, 65, 2) in the work area: work-area row n is screen row n + 2.
TEST_F(Frame, ExampleBoxInWorkAreaDrawsFrameAndShadowExactly) {
  build_work_area(1);
  con::set_text_color(11);
  con::set_background(5);
  box(7, 13, 15, 65, 2);
  const plat::Screen& s = screen();
  EXPECT_EQ(s.cell(15, 9).ch, 0xDA);
  EXPECT_EQ(s.cell(65, 9).ch, 0xBF);
  EXPECT_EQ(s.cell(15, 15).ch, 0xC0);
  EXPECT_EQ(s.cell(65, 15).ch, 0xD9);
  for (int row = 10; row <= 14; ++row) {
    EXPECT_EQ(s.cell(15, row).ch, 0xB3) << row;
    EXPECT_EQ(s.cell(65, row).ch, 0xB3) << row;
    EXPECT_TRUE(plat::blank_area(s, 16, row, 64, row, 1)) << row;  // inside untouched
  }
  // The top and bottom edges: 49 line characters in columns 16 to 64, or 51 cells with both
  // corners.
  for (int row : {9, 15}) {
    EXPECT_TRUE(all_chars(s, 16, row, 49, 0xC4)) << row;
    EXPECT_TRUE(all_colours(s, 15, row, 51, 11, 5)) << row;
  }
  // The right-hand shadow starts one row below the top edge and runs down beside the bottom edge.
  for (int row = 10; row <= 15; ++row) {
    EXPECT_EQ(s.cell(66, row).ch, 0xDB) << row;
    EXPECT_TRUE(all_colours(s, 66, row, 1, 0, 5)) << row;
  }
  // The lower shadow is shifted one column right, from 16 to 66, and so meets the right-hand one
  // at the corner.
  EXPECT_TRUE(all_chars(s, 16, 16, 51, 0xDB));
  EXPECT_TRUE(all_colours(s, 16, 16, 51, 0, 5));
  EXPECT_EQ(s.cell(66, 9).ch, ' ');   // no shadow beside the top row
  EXPECT_EQ(s.cell(15, 16).ch, ' ');  // nor under the first column
  EXPECT_EQ(s.cell(67, 16).ch, ' ');
  // Drawing the shadow leaves black as the text colour, so a caller must set its own colour before
  // writing into the box.
  EXPECT_EQ(s.text_color(), 0);
  EXPECT_EQ(s.background(), 5);
}

TEST_F(Frame, EachStyleUsesItsCornersAndSides) {
  struct Style {
    int typ;
    uint8_t lftop, rgtop, lfbtm, rgbtm, hzlin, vtlin;
  };
  const Style styles[] = {
      {1, 0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA},
      {2, 0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3},
      {3, 0xD6, 0xB7, 0xD3, 0xBD, 0xC4, 0xBA},
      {4, 0xD5, 0xB8, 0xD4, 0xBE, 0xCD, 0xB3},
  };
  for (const Style& st : styles) {
    con::set_window(1, 1, 80, 25);
    // Each style is drawn over the previous one in the same place: corners in columns 3 and 8,
    // four line characters between them.
    box(2, 5, 3, 8, st.typ);
    const plat::Screen& s = screen();
    const std::string top = text_at(s, 3, 2, 6);
    const std::string bottom = text_at(s, 3, 5, 6);
    EXPECT_EQ(top, std::string(1, static_cast<char>(st.lftop)) +
                       std::string(4, static_cast<char>(st.hzlin)) +
                       std::string(1, static_cast<char>(st.rgtop)))
        << st.typ;
    EXPECT_EQ(bottom, std::string(1, static_cast<char>(st.lfbtm)) +
                          std::string(4, static_cast<char>(st.hzlin)) +
                          std::string(1, static_cast<char>(st.rgbtm)))
        << st.typ;
    for (int row : {3, 4}) {
      EXPECT_EQ(s.cell(3, row).ch, st.vtlin) << st.typ;
      EXPECT_EQ(s.cell(8, row).ch, st.vtlin) << st.typ;
    }
  }
}

TEST_F(Frame, FlatBoxHasNoVerticalSidesAndNarrowBoxNoHorizontalSides) {
  con::set_window(1, 1, 80, 25);
  con::set_background(1);
  con::clear();
  box(2, 3, 10, 20, 1);  // bottom row right under the top row
  const plat::Screen& s = screen();
  EXPECT_EQ(text_at(s, 10, 2, 11), "\xC9" + std::string(9, '\xCD') + "\xBB");
  EXPECT_EQ(text_at(s, 10, 3, 11), "\xC8" + std::string(9, '\xCD') + "\xBC");
  // With two rows the right-hand shadow shrinks to one cell, beside the bottom row.
  EXPECT_EQ(s.cell(21, 3).ch, 0xDB);
  EXPECT_TRUE(all_chars(s, 11, 4, 11, 0xDB));
  EXPECT_EQ(s.cell(21, 2).ch, ' ');

  // Drawn lower down on the same screen, clear of the first box and its shadow; s sees it without
  // being fetched again.
  box(10, 15, 30, 31, 2);  // right column right beside the left column
  EXPECT_EQ(text_at(s, 30, 10, 2), "\xDA\xBF");
  EXPECT_EQ(text_at(s, 30, 15, 2), "\xC0\xD9");
  for (int row = 11; row <= 14; ++row) EXPECT_EQ(text_at(s, 30, row, 3), "\xB3\xB3\xDB") << row;
  // The lower shadow keeps its shift even at this width: column 30 stays blank, 31 and 32 are
  // filled.
  EXPECT_EQ(text_at(s, 30, 16, 3), " \xDB\xDB");
  EXPECT_EQ(s.cell(32, 10).ch, ' ');
}

TEST_F(Frame, UnknownStyleDrawsNothing) {
  // A box that was drawn would leave 0 as the text colour, so 14 shows that an unknown style
  // changes no colour either.
  con::set_text_color(14);
  box(2, 5, 3, 8, 5);
  box(2, 5, 3, 8, 0);
  EXPECT_TRUE(plat::blank_area(screen(), 1, 1, 80, 25, 0));
  EXPECT_EQ(screen().text_color(), 14);
}

TEST_F(Frame, CursorSwitchCallsTheVideoServiceOnlyOnAChange) {
  // A reference to the growing list, so each comparison below covers every call made so far.
  const auto& calls = screen().cursor_shape_calls();
  curon();
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(curs, 1);
  curoff();
  curoff();
  EXPECT_EQ(calls, (std::vector<plat::CursorShapeCall>{{0x20, 0}}));
  EXPECT_EQ(curs, 0);
  EXPECT_FALSE(screen().cursor_visible());
  curon();
  curon();
  // The second curoff and the second curon add nothing: two calls for five switches.
  EXPECT_EQ(calls, (std::vector<plat::CursorShapeCall>{{0x20, 0}, {6, 7}}));
  EXPECT_EQ(curs, 1);
  EXPECT_TRUE(screen().cursor_visible());
}

TEST_F(Frame, ResetCursorStatePutsCursBackToShown) {
  curoff();
  reset_cursor_state();
  EXPECT_EQ(curs, 1);
  curoff();
  // Both calls come from curoff. The reset changes curs without a call of its own, and the second
  // curoff acts because curs is 1 again.
  EXPECT_EQ(screen().cursor_shape_calls().size(), 2u);
}

TEST_F(Frame, GetkeyReturnsScanAndCharacter) {
  console_.device.push({plat::keys::kF10, plat::keys::key_for_char('a'), plat::keys::kEscape});
  // The scan code is in the high byte and the character in the low one: 0x44 and 0 for F10, then
  // 0x1E and 0x61 for a.
  EXPECT_EQ(getkey(), 0x4400);
  EXPECT_EQ(getkey(), 0x1E61);
  const scan esc{static_cast<uint16_t>(getkey())};
  EXPECT_EQ(esc.c, 0x011B);
  EXPECT_EQ(esc.character(), 27);
  EXPECT_EQ(esc.scancode(), 1);
  // The three queued keys are used up, and a further read throws instead of waiting, so a script
  // that is too short cannot hang a test.
  EXPECT_THROW((void)getkey(), plat::KeysExhausted);
}

TEST_F(Frame, FullScreenBuildLeavesFrameAndBlueWorkArea) {
  build_work_area(3);
  const plat::Screen& s = screen();
  EXPECT_TRUE(plat::blank_area(s, 1, 3, 80, 23, 1));
  EXPECT_EQ(text_at(s, 20, 24, 40), kCodeFooter);
  EXPECT_TRUE(all_chars(s, 1, 25, 80, 0xDC));
  // where_x and where_y count from the window's corner, while cursor_row counts from the top of
  // the screen: window row 1 is screen row 3.
  EXPECT_EQ(con::where_x(), 1);
  EXPECT_EQ(con::where_y(), 1);
  EXPECT_EQ(s.cursor_row(), 3);
}

}  // namespace
}  // namespace textui

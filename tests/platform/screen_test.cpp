// The console model: window rules, cursor moves, control codes, wrapping
// without scrolling, the line-feed scroll, clearing and colours.
#include "platform/screen.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tests/support/headless.h"

namespace plat {
namespace {

// Fills every cell of the screen with `ch` so moves and scrolls show up;
// writing never leaves its row, so each row is written from its start.
void fill_screen(Screen& s, char ch) {
  // The full window makes move_to's window-relative positions equal to screen positions. It stays
  // set afterwards, with the cursor on the bottom row, so a test that needs another window sets it
  // after this call.
  s.set_window(1, 1, kScreenCols, kScreenRows);
  for (int row = 1; row <= kScreenRows; ++row) {
    s.move_to(1, row);
    // Exactly 80 characters fill the row; one more would wrap and overwrite column 1.
    s.write(std::string(kScreenCols, ch));
  }
}

TEST(ScreenModel, StartsBlankLightGreyOnBlackFullWindowCursorHomeAndShown) {
  Screen s;
  EXPECT_EQ(s.window(), (Window{1, 1, 80, 25}));
  EXPECT_EQ(s.cursor_col(), 1);
  EXPECT_EQ(s.cursor_row(), 1);
  EXPECT_EQ(s.text_color(), 7);
  EXPECT_EQ(s.background(), 0);
  EXPECT_TRUE(s.cursor_visible());
  EXPECT_EQ(s.cursor_shape(), (CursorShapeCall{6, 7}));
  // The starting shape 6, 7 is a state and not a recorded call; the list holds calls made through
  // set_cursor_shape.
  EXPECT_TRUE(s.cursor_shape_calls().empty());
  EXPECT_EQ(s.bell_count(), 0);
  for (int row = 1; row <= kScreenRows; ++row) {
    EXPECT_TRUE(all_chars(s, 1, row, 80, ' ')) << row;
    EXPECT_TRUE(all_colours(s, 1, row, 80, 7, 0)) << row;
  }
}

TEST(ScreenModel, ValidWindowHomesCursorAndPositionsAreRelative) {
  Screen s;
  // The cursor starts away from the window's corner, so finding it at (5, 3) afterwards shows that
  // set_window homed it.
  s.move_to(40, 20);
  s.set_window(5, 3, 20, 10);
  EXPECT_EQ(s.window(), (Window{5, 3, 20, 10}));
  EXPECT_EQ(s.cursor_col(), 5);
  EXPECT_EQ(s.cursor_row(), 3);
  // Window position (4, 2) is screen column 5 + 4 - 1 = 8 and row 3 + 2 - 1 = 4. cell() takes
  // screen positions, where_x() and where_y() window ones.
  s.move_to(4, 2);
  EXPECT_EQ(s.where_x(), 4);
  EXPECT_EQ(s.where_y(), 2);
  s.put('Q');
  EXPECT_EQ(s.cell(8, 4).ch, 'Q');
  EXPECT_EQ(s.where_x(), 5);
}

TEST(ScreenModel, OneCellWindowIsValid) {
  Screen s;
  s.set_window(80, 25, 80, 25);
  EXPECT_EQ(s.window(), (Window{80, 25, 80, 25}));
  s.put('Z');
  // After Z the cursor wraps to the window's left column, which is again 80, so Y replaces Z.
  s.put('Y');
  EXPECT_EQ(s.cell(80, 25).ch, 'Y');
  EXPECT_EQ(s.cell(79, 25).ch, ' ');
}

TEST(ScreenModel, WindowThatDoesNotFitIsIgnoredAndCursorStays) {
  // In turn: left or top below 1, right or bottom past the screen, left beyond right, top beyond
  // bottom, negative corners, and a window wholly off the screen.
  const Window bad[] = {
      {0, 1, 80, 25}, {1, 0, 80, 25}, {1, 1, 81, 25}, {1, 1, 80, 26},
      {10, 5, 9, 20}, {1, 12, 80, 11}, {-3, -3, 4, 4}, {81, 1, 81, 1},
  };
  for (const Window& w : bad) {
    Screen s;
    // Neither this window nor the cursor position is a default, so a reset or a homing by the
    // refused call would show.
    s.set_window(2, 2, 70, 20);
    s.move_to(3, 4);
    s.set_window(w.left, w.top, w.right, w.bottom);
    EXPECT_EQ(s.window(), (Window{2, 2, 70, 20})) << w.left << ',' << w.top << ',' << w.right
                                                  << ',' << w.bottom;
    EXPECT_EQ(s.where_x(), 3);
    EXPECT_EQ(s.where_y(), 4);
  }
}

TEST(ScreenModel, MoveOutsideWindowIsIgnoredAndNextOutputGoesToOldPosition) {
  struct Case {
    int col, row;
  };
  // The window (11, 6)-(30, 15) is 20 columns by 10 rows.
  const Case outside[] = {{0, 1}, {1, 0}, {21, 1}, {1, 11}, {-1, 5}, {30, 15}, {21, 11}};
  // The case (30, 15) is the corner in screen coordinates; as a position in the window it lies
  // outside, because 30 is more than 20 columns.
  for (const Case& c : outside) {
    Screen s;
    s.set_window(11, 6, 30, 15);
    s.move_to(5, 5);
    s.move_to(c.col, c.row);
    EXPECT_EQ(s.where_x(), 5) << c.col << ',' << c.row;
    EXPECT_EQ(s.where_y(), 5) << c.col << ',' << c.row;
    s.put('*');
    // The kept position (5, 5) is column 11 + 4 = 15 and row 6 + 4 = 10 on the screen.
    EXPECT_EQ(s.cell(15, 10).ch, '*');
  }
  Screen s;
  s.set_window(11, 6, 30, 15);
  s.move_to(20, 10);  // the bottom-right cell is inside
  EXPECT_EQ(s.cursor_col(), 30);
  EXPECT_EQ(s.cursor_row(), 15);
}

TEST(ScreenModel, WritingPastRightEdgeWrapsToLeftColumnOfSameRow) {
  Screen s;
  s.set_window(5, 5, 10, 7);
  // The window has six columns, 5 to 10. A to F fill them, then G and H replace A and B and leave
  // the cursor in window column 3. The text is read from column 4 to 11 so that a character
  // spilled past either edge would show.
  s.write("ABCDEFGH");
  EXPECT_EQ(text_at(s, 4, 5, 8), " GHCDEF ");
  EXPECT_TRUE(all_chars(s, 1, 6, 80, ' '));
  EXPECT_EQ(s.where_x(), 3);
  EXPECT_EQ(s.where_y(), 1);
}

TEST(ScreenModel, WritingInBottomRightCellNeverScrolls) {
  for (const Window w : {Window{1, 1, 80, 25}, Window{1, 3, 80, 23}, Window{30, 10, 40, 12}}) {
    Screen s;
    s.set_window(w.left, w.top, w.right, w.bottom);
    s.write("top");
    // The last cell in window terms is (width, height): for the window (30, 10)-(40, 12) that is
    // (11, 3). A scroll after X would push "top" out of the first row.
    s.move_to(w.right - w.left + 1, w.bottom - w.top + 1);
    s.put('X');
    EXPECT_EQ(s.cell(w.right, w.bottom).ch, 'X');
    EXPECT_EQ(text_at(s, w.left, w.top, 3), "top") << dump(s);
    EXPECT_EQ(s.cursor_col(), w.left);
    EXPECT_EQ(s.cursor_row(), w.bottom);
  }
}

TEST(ScreenModel, LineFeedMovesDownKeepingColumn) {
  Screen s;
  s.set_window(5, 5, 20, 10);
  s.move_to(4, 2);
  // A line feed alone does not return to the left column; that takes a carriage return as well.
  s.put(10);
  EXPECT_EQ(s.where_x(), 4);
  EXPECT_EQ(s.where_y(), 3);
  EXPECT_TRUE(all_chars(s, 1, 6, 80, ' '));  // nothing drawn
}

TEST(ScreenModel, LineFeedOnBottomRowScrollsOnlyTheWindow) {
  Screen s;
  fill_screen(s, '.');
  s.set_window(3, 2, 6, 4);  // 4 columns, 3 rows
  s.write("aaaa");
  // Four letters fill the four columns and the cursor wraps within row 1, so each further row
  // needs its own move.
  s.move_to(1, 2);
  s.write("bbbb");
  s.move_to(1, 3);
  s.write("cccc");
  // The pair changes after the letters are written, so 14 on 1 in the new bottom row shows that
  // the scroll blanks with the current colours.
  s.set_text_color(14);
  s.set_background(1);
  s.move_to(2, 3);
  s.put(10);
  EXPECT_EQ(s.where_x(), 2);
  EXPECT_EQ(s.where_y(), 3);
  // Rows 1 and 5 and the columns beside the window keep their dots; a scroll of whole rows would
  // carry them along.
  EXPECT_EQ(text_at(s, 1, 1, 8), "........");
  EXPECT_EQ(text_at(s, 1, 2, 8), "..bbbb..");
  EXPECT_EQ(text_at(s, 1, 3, 8), "..cccc..");
  EXPECT_EQ(text_at(s, 1, 4, 8), "..    ..");
  EXPECT_TRUE(all_colours(s, 3, 4, 4, 14, 1));
  EXPECT_TRUE(all_colours(s, 1, 4, 2, 7, 0));
  EXPECT_EQ(text_at(s, 1, 5, 8), "........");
}

TEST(ScreenModel, BackspaceMovesLeftWithoutErasingAndStopsAtLeftEdge) {
  Screen s;
  s.set_window(10, 5, 30, 8);
  s.write("AB");
  s.put(8);
  EXPECT_EQ(s.where_x(), 2);
  EXPECT_EQ(text_at(s, 10, 5, 2), "AB");
  // The first of these three goes from column 2 to 1 and the other two must stay there, without
  // stepping into column 9 or up a row.
  s.put(8);
  s.put(8);
  s.put(8);
  EXPECT_EQ(s.where_x(), 1);
  EXPECT_EQ(s.where_y(), 1);
  EXPECT_EQ(s.cell(9, 5).ch, ' ');
}

TEST(ScreenModel, CarriageReturnGoesToWindowLeftColumnOfSameRow) {
  Screen s;
  s.set_window(10, 5, 30, 8);
  s.move_to(7, 3);
  s.put(13);
  EXPECT_EQ(s.cursor_col(), 10);
  EXPECT_EQ(s.cursor_row(), 7);
  // The carriage return sets the column and the line feed the row. Without the first, "Line two"
  // would begin at column 18. Row 8 is the window's last, so nothing scrolls.
  s.write("Line one\r\nLine two");
  EXPECT_EQ(text_at(s, 10, 7, 8), "Line one");
  EXPECT_EQ(text_at(s, 10, 8, 8), "Line two");
}

TEST(ScreenModel, BellIsCountedAndNotDrawn) {
  Screen s;
  s.write("a\a\ab");
  EXPECT_EQ(s.bell_count(), 2);
  // The b stands right beside the a, so a bell does not move the cursor either.
  EXPECT_EQ(text_at(s, 1, 1, 3), "ab ");
}

TEST(ScreenModel, EveryOtherByteIsDrawnAsItsGlyph) {
  // Tab, form feed and escape are among the samples because a terminal would act on them, while
  // here they take a cell like a letter.
  for (int byte : {0, 1, 9, 11, 12, 14, 27, 127, 0xB3, 0xFF}) {
    Screen s;
    s.move_to(5, 5);
    s.put(static_cast<uint8_t>(byte));
    EXPECT_EQ(s.cell(5, 5).ch, byte);
    EXPECT_EQ(s.where_x(), 6) << byte;
    EXPECT_EQ(s.where_y(), 5) << byte;
  }
}

TEST(ScreenModel, ClearFillsOnlyTheWindowInCurrentPairAndHomes) {
  Screen s;
  fill_screen(s, '#');
  s.set_window(1, 3, 80, 23);
  s.set_text_color(15);
  s.set_background(1);
  // Moving off the home position first makes the homing by clear() visible.
  s.move_to(10, 10);
  s.clear();
  EXPECT_EQ(s.where_x(), 1);
  EXPECT_EQ(s.where_y(), 1);
  EXPECT_TRUE(blank_area(s, 1, 3, 80, 23, 1));
  for (int row = 3; row <= 23; ++row) EXPECT_TRUE(all_colours(s, 1, row, 80, 15, 1)) << row;
  for (int row : {1, 2, 24, 25}) {
    EXPECT_TRUE(all_chars(s, 1, row, 80, '#')) << row;
    EXPECT_TRUE(all_colours(s, 1, row, 80, 7, 0)) << row;
  }
}

TEST(ScreenModel, ForegroundAndBackgroundAreSetIndependently) {
  Screen s;
  s.set_text_color(14);
  s.set_background(4);
  s.set_text_color(11);
  s.put('a');
  s.set_background(3);
  s.put('b');
  // The attribute is background * 16 + foreground: 4 * 16 + 11 = 0x4B. The later change to
  // background 3 affects b (0x3B) but not the a already drawn.
  EXPECT_EQ(s.cell(1, 1).attr, 0x4B);
  EXPECT_EQ(s.cell(2, 1).attr, 0x3B);
  EXPECT_EQ(s.text_color(), 11);
  EXPECT_EQ(s.background(), 3);
}

TEST(ScreenModel, PrintFormatsThroughPutIncludingLongTexts) {
  Screen s;
  s.set_window(1, 1, 80, 3);
  s.print("%d-%s\r\n%c", 42, "ab", 'z');
  EXPECT_EQ(text_at(s, 1, 1, 6), "42-ab ");
  EXPECT_EQ(s.cell(1, 2).ch, 'z');
  const std::string long_text(200, 'k');
  s.move_to(1, 3);
  s.print("%s!", long_text.c_str());  // wraps twice on the same row
  // The 201 characters fall as 80 + 80 + 41: the last pass lays 40 k's and puts the "!" in column
  // 41, over a k of the pass before.
  EXPECT_EQ(text_at(s, 1, 3, 41), std::string(40, 'k') + "!");
  EXPECT_EQ(s.where_y(), 3);
}

TEST(ScreenModel, CursorShapeCallsAreRecordedAndBitFiveHides) {
  Screen s;
  s.set_cursor_shape(0x20, 0);
  EXPECT_FALSE(s.cursor_visible());
  s.set_cursor_shape(6, 7);
  EXPECT_TRUE(s.cursor_visible());
  // Both calls are listed in order, the hiding one included.
  EXPECT_EQ(s.cursor_shape_calls(),
            (std::vector<CursorShapeCall>{{0x20, 0}, {6, 7}}));
}

TEST(ScreenModel, ReadingACellOffTheScreenThrows) {
  Screen s;
  // Columns and rows count from 1, so 0 is off the screen just as 81 and 26 are.
  EXPECT_THROW((void)s.cell(0, 1), std::out_of_range);
  EXPECT_THROW((void)s.cell(81, 1), std::out_of_range);
  EXPECT_THROW((void)s.cell(1, 26), std::out_of_range);
  EXPECT_THROW((void)s.row_text(0), std::out_of_range);
}

}  // namespace
}  // namespace plat

// The 80x25 text screen as an in-memory model of cells, with the console's
// window, cursor, colour pair and cursor shape. Every screen of the programs is
// drawn here; a terminal only presents it, so tests read cells directly.
#pragma once

#include <array>
#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

inline constexpr int kScreenCols = 80;
inline constexpr int kScreenRows = 25;

// One character cell: a code-page-437 byte, a colour attribute (background
// in bits 4-6, foreground in bits 0-3) and whether it is highlighted, which a
// terminal without colours shows in reverse video.
struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  bool highlight = false;
  [[nodiscard]] int fg() const { return attr & 0x0F; }
  [[nodiscard]] int bg() const { return (attr >> 4) & 0x07; }
  bool operator==(const Cell&) const = default;
};

// A text window in screen coordinates, columns and rows counted from 1.
struct Window {
  int left = 1, top = 1, right = kScreenCols, bottom = kScreenRows;
  bool operator==(const Window&) const = default;
};

// One call of the BIOS set-cursor-shape service.
struct CursorShapeCall {
  int start_line;
  int end_line;
  bool operator==(const CursorShapeCall&) const = default;
};

// The console model. Positions passed in and read back are relative to the
// current window; cell() takes screen coordinates.
class Screen {
 public:
  Screen();

  // Sets the text window; one that does not fit the screen is ignored.
  // A valid window homes the cursor to its top-left cell.
  void set_window(int left, int top, int right, int bottom);
  [[nodiscard]] Window window() const { return window_; }

  // Moves the cursor; a position outside the window is ignored.
  void move_to(int col, int row);
  [[nodiscard]] int where_x() const;  // window-relative column
  [[nodiscard]] int where_y() const;  // window-relative row

  // Only the low four (foreground) or three (background) bits are kept.
  void set_text_color(int fg);    // 0-15; leaves the background alone
  void set_background(int bg);    // 0-7; leaves the foreground alone
  [[nodiscard]] int text_color() const { return fg_; }
  [[nodiscard]] int background() const { return bg_; }
  // Whether what is written from now on is highlighted (a pick list's bar);
  // colours are unaffected.
  void set_highlight(bool on) { highlight_ = on; }

  // Fills the window with blanks in the current pair and homes the cursor.
  void clear();

  // Writes one byte with the console's rules: 7 bell, 8 back one column
  // (not past the window's left edge), 10 down a row (scrolling the window
  // when on its bottom row), 13 to the window's left column; every other
  // byte is drawn and the cursor advances, wrapping to the window's left
  // column on the same row. Writing never scrolls.
  void put(uint8_t byte);
  void write(std::string_view bytes);
  // printf-style formatted output through put().
  void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void vprint(const char* format, va_list args) __attribute__((format(printf, 2, 0)));

  // The hardware cursor shape (BIOS video function 1). Bit 5 of the start
  // line hides the cursor.
  void set_cursor_shape(int start_line, int end_line);
  [[nodiscard]] bool cursor_visible() const { return (cursor_start_ & 0x20) == 0; }
  [[nodiscard]] CursorShapeCall cursor_shape() const { return {cursor_start_, cursor_end_}; }

  // Reads, in screen coordinates from 1; a cell off the screen throws
  // std::out_of_range.
  [[nodiscard]] Cell cell(int col, int row) const;
  [[nodiscard]] std::string row_text(int row) const;  // 80 bytes
  [[nodiscard]] int cursor_col() const { return cur_col_; }  // screen column
  [[nodiscard]] int cursor_row() const { return cur_row_; }  // screen row

  // What happened besides drawing: bells rung and cursor-shape calls made.
  [[nodiscard]] int bell_count() const { return bells_; }
  [[nodiscard]] const std::vector<CursorShapeCall>& cursor_shape_calls() const {
    return shape_calls_;
  }

 private:
  [[nodiscard]] uint8_t attr() const;
  Cell& at(int col, int row);
  void draw(uint8_t byte);
  void line_feed();
  void scroll_window_up();

  std::array<Cell, kScreenCols * kScreenRows> cells_{};
  Window window_{};
  int cur_col_ = 1, cur_row_ = 1;  // screen coordinates
  int fg_ = 7, bg_ = 0;
  bool highlight_ = false;
  int cursor_start_ = 6, cursor_end_ = 7;
  int bells_ = 0;
  std::vector<CursorShapeCall> shape_calls_;
};

}  // namespace plat

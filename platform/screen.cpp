// The console model: window, cursor, colour pair, control codes and the cell
// grid that every screen is drawn into.
#include "platform/screen.h"

#include <cstdio>
#include <stdexcept>

namespace plat {
namespace {

constexpr uint8_t kBell = 7;
constexpr uint8_t kBackspace = 8;
constexpr uint8_t kLineFeed = 10;
constexpr uint8_t kCarriageReturn = 13;

// Bounds are inclusive and 1-based. index_of() does no check of its own, so a position from
// outside has to pass here first.
bool on_screen(int col, int row) {
  return col >= 1 && col <= kScreenCols && row >= 1 && row <= kScreenRows;
}

// Row-major and zero-based: (1, 1) gives 0, (1, 2) gives 80 and (80, 25) gives 1999, the last
// cell.
size_t index_of(int col, int row) {
  return static_cast<size_t>((row - 1) * kScreenCols + (col - 1));
}

}  // namespace

Screen::Screen() = default;

void Screen::set_window(int left, int top, int right, int bottom) {
  // Refusing a bad window whole keeps window and cursor inside the grid, which the unchecked at()
  // relies on when drawing, clearing and scrolling.
  if (!on_screen(left, top) || !on_screen(right, bottom) || left > right || top > bottom) {
    return;
  }
  window_ = {left, top, right, bottom};
  cur_col_ = left;
  cur_row_ = top;
}

void Screen::move_to(int col, int row) {
  const int width = window_.right - window_.left + 1;
  const int height = window_.bottom - window_.top + 1;
  if (col < 1 || col > width || row < 1 || row > height) return;
  // In a window whose left edge is 11, column 3 becomes screen column 13.
  cur_col_ = window_.left + col - 1;
  cur_row_ = window_.top + row - 1;
}

int Screen::where_x() const { return cur_col_ - window_.left + 1; }
int Screen::where_y() const { return cur_row_ - window_.top + 1; }

void Screen::set_text_color(int fg) { fg_ = fg & 0x0F; }
void Screen::set_background(int bg) { bg_ = bg & 0x07; }

// The setters' masks keep the two fields from overlapping: foreground 14 on background 1 packs to
// 0x1E.
uint8_t Screen::attr() const { return static_cast<uint8_t>(bg_ << 4 | fg_); }

Cell& Screen::at(int col, int row) { return cells_[index_of(col, row)]; }

void Screen::clear() {
  // The highlight flag is left at false, so blanks are never highlighted, even while
  // set_highlight(true) is in force.
  const Cell blank{' ', attr()};
  for (int row = window_.top; row <= window_.bottom; ++row) {
    for (int col = window_.left; col <= window_.right; ++col) at(col, row) = blank;
  }
  cur_col_ = window_.left;
  cur_row_ = window_.top;
}

void Screen::put(uint8_t byte) {
  switch (byte) {
    case kBell:
      ++bells_;
      break;
    case kBackspace:
      // Only the cursor moves; the character it lands on stays until overwritten.
      if (cur_col_ > window_.left) --cur_col_;
      break;
    case kLineFeed:
      // The column is kept, so starting a new line takes a carriage return as well.
      line_feed();
      break;
    case kCarriageReturn:
      cur_col_ = window_.left;
      break;
    default:
      draw(byte);
      break;
  }
}

// Draws at the cursor and advances; past the right edge the cursor goes back
// to the left column of the same row, so writing never scrolls.
void Screen::draw(uint8_t byte) {
  at(cur_col_, cur_row_) = Cell{byte, attr(), highlight_};
  if (++cur_col_ > window_.right) cur_col_ = window_.left;
}

void Screen::line_feed() {
  if (cur_row_ < window_.bottom) {
    ++cur_row_;
  } else {
    scroll_window_up();
  }
}

// Moves the window's rows up by one; the freed bottom row is blank in the
// current pair.
void Screen::scroll_window_up() {
  // Top to bottom, because each row is overwritten from the one below; the other order would copy
  // the bottom row into all of them. A one-row window skips this loop and is just blanked.
  for (int row = window_.top; row < window_.bottom; ++row) {
    for (int col = window_.left; col <= window_.right; ++col) at(col, row) = at(col, row + 1);
  }
  const Cell blank{' ', attr()};
  for (int col = window_.left; col <= window_.right; ++col) at(col, window_.bottom) = blank;
}

void Screen::write(std::string_view bytes) {
  for (char c : bytes) put(static_cast<uint8_t>(c));
}

void Screen::print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprint(format, args);
  va_end(args);
}

void Screen::vprint(const char* format, va_list args) {
  va_list measure;
  // The measuring pass uses up its argument list, so it gets a copy and `args` stays fresh for the
  // second pass.
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  // Covers both a formatting error (negative) and empty output.
  if (length <= 0) return;
  // One byte extra for the terminator vsnprintf writes; the resize below drops it, since put()
  // would draw a zero byte as a cell.
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(length));
  write(text);
}

void Screen::set_cursor_shape(int start_line, int end_line) {
  cursor_start_ = start_line;
  cursor_end_ = end_line;
  // Every call is logged, even one that repeats the current shape.
  shape_calls_.push_back({start_line, end_line});
}

Cell Screen::cell(int col, int row) const {
  if (!on_screen(col, row)) throw std::out_of_range("cell off the screen");
  return cells_[index_of(col, row)];
}

std::string Screen::row_text(int row) const {
  std::string text;
  text.reserve(kScreenCols);
  // An invalid row throws from cell() on the first column.
  for (int col = 1; col <= kScreenCols; ++col) text.push_back(static_cast<char>(cell(col, row).ch));
  return text;
}

}  // namespace plat

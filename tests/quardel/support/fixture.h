// What the program's screen and pipeline tests share: the browser's screen
// as the menu finds it, cell checks, and keys named by their scan codes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/console.h"
#include "tests/support/headless.h"
#include "textui/frame.h"

namespace quardel::testing {

// The screen as the file browser leaves it for the menu: its frame in the
// full-screen window, a blue work area, the pick list's black on cyan current.
inline void draw_browser_screen() {
  con::set_window(1, 1, 80, 25);
  textui::showscrn(1);
  con::set_window(1, 3, 80, 23);
  con::set_background(1);
  con::clear();
  con::set_window(1, 1, 80, 25);
  con::set_text_color(0);
  con::set_background(3);
}

// Whether two screens look the same: every cell's character and background,
// and its foreground unless it is a blank; names the first difference.
inline ::testing::AssertionResult same_look(const plat::Screen& a, const plat::Screen& b) {
  for (int row = 1; row <= plat::kScreenRows; ++row) {
    for (int col = 1; col <= plat::kScreenCols; ++col) {
      const plat::Cell x = a.cell(col, row), y = b.cell(col, row);
      if (x.ch != y.ch || x.bg() != y.bg() || (x.ch != ' ' && x.fg() != y.fg())) {
        return ::testing::AssertionFailure() << "cells differ at (" << col << ", " << row << ")";
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Extended keys whose scan codes equal the codes of 1, 2, 3 and Esc: the
// console's character read gives 0 and then that scan code.
inline constexpr uint16_t kAltN = 0x3100;      // '1'
inline constexpr uint16_t kAltM = 0x3200;      // '2'
inline constexpr uint16_t kAltComma = 0x3300;  // '3'
inline constexpr uint16_t kAltRightBracket = 0x1B00;  // Esc

}  // namespace quardel::testing

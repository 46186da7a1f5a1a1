// What the program's screen and pipeline tests share: a temporary drive C:,
// the browser's screen as the menu finds it, a test key block, cell checks.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "cipher/engine.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/file.h"
#include "tests/support/headless.h"
#include "tests/support/temp_dir.h"
#include "textui/frame.h"

namespace quardel::testing {

// A fresh temporary directory mapped as drive C: (current, at its root).
class TempDrive {
 public:
  TempDrive() : root_(dir_.path()) { dos::map_drives({{'C', root_.string(), ""}}); }
  ~TempDrive() { dos::map_default_drives(); }
  TempDrive(const TempDrive&) = delete;
  TempDrive& operator=(const TempDrive&) = delete;

  [[nodiscard]] std::filesystem::path host(const std::string& name) const { return root_ / name; }

  void write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::ofstream out(host(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  [[nodiscard]] std::vector<uint8_t> read(const std::string& name) const {
    std::ifstream in(host(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The names in the directory, sorted.
  [[nodiscard]] std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(root_)) {
      found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

 private:
  test_support::TempDir dir_;
  std::filesystem::path root_;
};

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

// A key block of the test's own, the same in every run.
struct TestKeys {
  std::array<uint8_t, 51> check{};
  std::array<uint8_t, 10000> mutate{};
  TestKeys() {
    const std::string phrase = "A check phrase for the tests, fifty bytes long ok!";
    std::copy(phrase.begin(), phrase.end(), check.begin());
    for (size_t i = 0; i < mutate.size(); ++i) mutate[i] = static_cast<uint8_t>(i * 37 + 11);
  }
  [[nodiscard]] cipher::KeyMaterial material() const { return {check, mutate}; }
};

// Extended keys whose scan codes equal the codes of 1, 2, 3 and Esc: the
// console's character read gives 0 and then that scan code.
inline constexpr uint16_t kAltN = 0x3100;      // '1'
inline constexpr uint16_t kAltM = 0x3200;      // '2'
inline constexpr uint16_t kAltComma = 0x3300;  // '3'
inline constexpr uint16_t kAltRightBracket = 0x1B00;  // Esc

}  // namespace quardel::testing

// The code entry screen: its layout cell by cell, and the entry loop that
// insists on five characters and gives up on Esc.
#include "quardel/getcode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "platform/dos.h"
#include "platform/keycodes.h"
#include "tests/quardel/support/fixture.h"
#include "tests/support/temp_drives.h"
#include "tests/support/chosen.h"

namespace quardel {
namespace {

using plat::text_at;
namespace keys = plat::keys;
namespace qt = quardel::testing;

constexpr const char* kPath = "C:\\WORK\\LETTER.TXT";

class GetcodeTest : public ::testing::Test {
 protected:
  // Runs getcode, keeping the screen as it was at the first key read.
  int run(int flag, const char* fname = kPath) {
    console.device.on_read([this](const plat::Screen& s) {
      if (!first_read) first_read = s;
      reads.push_back(s);
    });
    return getcode(flag, code, test_support::chosen_file(fname));
  }
  [[nodiscard]] std::string typed() const { return reinterpret_cast<const char*>(code.data()); }

  plat::HeadlessConsole console;
  std::array<unsigned char, 6> code{};
  std::optional<plat::Screen> first_read;
  std::vector<plat::Screen> reads;
};

TEST_F(GetcodeTest, DrawsFramePanelBoxHeadingAndPrompt) {
  textui::curoff();  // the browser may have hidden it; the field needs it shown
  console.device.push(keys::kEscape);
  ASSERT_EQ(run(1), 4);
  ASSERT_TRUE(first_read);
  const plat::Screen& s = *first_read;
  SCOPED_TRACE(plat::dump(s));

  // The frame with the code entry footer.
  EXPECT_TRUE(plat::all_chars(s, 1, 1, 80, 0xDF));
  EXPECT_TRUE(plat::all_chars(s, 1, 25, 80, 0xDC));
  EXPECT_EQ(plat::trimmed_row(s, 24),
            std::string(19, ' ') + "Type your encryption key and press ENTER");
  EXPECT_TRUE(plat::all_colours(s, 1, 24, 80, 11, 3));

  // A blue work area around the cyan panel (screen columns 5-75, rows 10-17).
  EXPECT_TRUE(plat::blank_area(s, 1, 3, 80, 9, 1));
  EXPECT_TRUE(plat::blank_area(s, 1, 10, 4, 23, 1));
  EXPECT_TRUE(plat::blank_area(s, 77, 10, 80, 23, 1));
  EXPECT_TRUE(plat::blank_area(s, 1, 20, 80, 23, 1));
  EXPECT_TRUE(plat::blank_area(s, 6, 11, 74, 12, 3));
  EXPECT_TRUE(plat::blank_area(s, 6, 16, 74, 17, 3));

  // The single-line box on screen rows 10 and 18, columns 5 and 75.
  EXPECT_EQ(s.cell(5, 10).ch, 0xDA);
  EXPECT_EQ(s.cell(75, 10).ch, 0xBF);
  EXPECT_EQ(s.cell(5, 18).ch, 0xC0);
  EXPECT_EQ(s.cell(75, 18).ch, 0xD9);
  EXPECT_TRUE(plat::all_chars(s, 6, 10, 69, 0xC4));
  EXPECT_TRUE(plat::all_chars(s, 6, 18, 69, 0xC4));
  for (int row = 11; row <= 17; ++row) {
    EXPECT_EQ(s.cell(5, row).ch, 0xB3) << row;
    EXPECT_EQ(s.cell(75, row).ch, 0xB3) << row;
  }
  EXPECT_TRUE(plat::all_colours(s, 5, 10, 71, 11, 3));
  EXPECT_TRUE(plat::all_colours(s, 5, 18, 71, 11, 3));
  // Its black shadow: column 76 of rows 11-18, columns 6-76 of row 19.
  for (int row = 11; row <= 18; ++row) {
    EXPECT_EQ(s.cell(76, row).ch, 0xDB) << row;
    EXPECT_EQ(s.cell(76, row).fg(), 0) << row;
  }
  EXPECT_TRUE(plat::all_chars(s, 6, 19, 71, 0xDB));
  EXPECT_EQ(s.cell(5, 19).ch, ' ');
  EXPECT_EQ(s.cell(77, 11).ch, ' ');

  // The red heading and the white prompt on the panel; the cursor in the field.
  const std::string heading = std::string("ENCRYPT the file --> ") + kPath;
  EXPECT_EQ(text_at(s, 10, 13, static_cast<int>(heading.size())), heading);
  EXPECT_TRUE(plat::all_colours(s, 10, 13, static_cast<int>(heading.size()), 4, 3));
  const std::string prompt = "The encryption code must be 5 characters long: ";
  EXPECT_EQ(text_at(s, 10, 15, 47), prompt);
  EXPECT_TRUE(plat::all_colours(s, 10, 15, 47, 15, 3));
  EXPECT_TRUE(plat::blank_area(s, 57, 15, 74, 15, 3));
  EXPECT_EQ(s.cursor_col(), 57);
  EXPECT_EQ(s.cursor_row(), 15);
  EXPECT_TRUE(s.cursor_visible());
}

// A path too long for the box is cut from the left behind "...", so that
// the heading ends at the box's inner edge with the file's name, and the
// box's right side, its shadow and the blue beyond stay whole.
TEST_F(GetcodeTest, LongPathInTheHeadingEndsAtTheBoxsInnerEdge) {
  std::string path = "C:\\";
  while (path.size() < 124) path += "FFFF\\";
  path.resize(124 - 9);
  path += "\\FILE.TXT";
  struct Case {
    int flag;
    std::string label;
  };
  for (const Case& c : {Case{1, "ENCRYPT the file --> "}, Case{2, "DECODE the file --> "}}) {
    SCOPED_TRACE(c.label);
    first_read.reset();
    console.device.push(keys::kEscape);
    ASSERT_EQ(run(c.flag, path.c_str()), 4);
    const plat::Screen& s = *first_read;
    SCOPED_TRACE(plat::dump(s));
    const size_t room = 74 - 10 + 1 - c.label.size();
    const std::string heading = c.label + "..." + path.substr(path.size() - (room - 3));
    ASSERT_EQ(heading.size(), 65u);
    EXPECT_EQ(text_at(s, 1, 13, 80), "    \xB3    " + heading + "\xB3\xDB    ");
    EXPECT_EQ(heading.substr(heading.size() - 9), "\\FILE.TXT");
    EXPECT_TRUE(plat::all_colours(s, 10, 13, 65, 4, 3));
    EXPECT_TRUE(plat::all_colours(s, 75, 13, 1, 11, 3));
    EXPECT_EQ(s.cell(76, 13).fg(), 0);
    EXPECT_TRUE(plat::blank_area(s, 77, 13, 80, 13, 1));
  }
}

// A path that fits is written whole, however close it comes to the edge.
TEST_F(GetcodeTest, PathThatFitsTheBoxIsNotCut) {
  const std::string path = "C:\\" + std::string(33, 'D') + "\\FILE.TXT";  // 45 characters
  console.device.push(keys::kEscape);
  ASSERT_EQ(run(2, path.c_str()), 4);
  EXPECT_EQ(text_at(*first_read, 10, 13, 67), "DECODE the file --> " + path + "\xB3\xDB");
}

// When the file's DOS name is an alias, the real name stands on the row
// below the heading, in its colours, cut before the box's right side.
TEST_F(GetcodeTest, AliasShowsTheRealNameBelowTheHeading) {
  test_support::TempDrives drive;
  const std::string real = "A rather long real name of a quarterly report for 2024.txt";
  drive.file('C', real, 1);
  dos::DirSearch search;
  ASSERT_TRUE(search.first("*.*", 0x10));
  const std::string path = std::string("C:\\") + search.entry().name;
  console.device.push(keys::kEscape);
  ASSERT_EQ(run(1, path.c_str()), 4);
  const plat::Screen& s = *first_read;
  const std::string row = "Name \xC4\xC4\x10 " + real.substr(0, 53) + "...";
  EXPECT_EQ(text_at(s, 10, 14, 65), row);
  EXPECT_TRUE(plat::all_colours(s, 10, 14, 65, 4, 3));
  EXPECT_EQ(s.cell(75, 14).ch, 0xB3);  // the box's side stays
}

TEST_F(GetcodeTest, HeadingNamesDecodingAndDecodeReturnsTwo) {
  console.device.push_text("abcde\r");
  EXPECT_EQ(run(2), 2);
  const std::string heading = std::string("DECODE the file --> ") + kPath;
  EXPECT_EQ(text_at(console.screen(), 10, 13, static_cast<int>(heading.size())), heading);
}

TEST_F(GetcodeTest, FiveCharactersOfAnyKindAreTheCodeAndStayVisible) {
  for (const std::string entry : {"abcde", "12345", "!@#$%", "A b~", "\xE9\x81\x01\x7F\xFF"}) {
    SCOPED_TRACE(entry);
    textui::reset_cursor_state();
    plat::HeadlessConsole local;
    const std::string five = entry.size() == 5 ? entry : entry + "z";
    local.device.push_text(five);
    local.device.push(keys::kEnter);
    EXPECT_EQ(getcode(1, code, test_support::chosen_file(kPath)), 1);
    EXPECT_EQ(typed(), five);
    EXPECT_EQ(code[5], 0);
    EXPECT_EQ(local.screen().bell_count(), 0);
    EXPECT_EQ(local.device.keys_left(), 0u);
  }
}

TEST_F(GetcodeTest, ShortCodeRingsClearsTheFieldAndChangesNothingElse) {
  for (const std::string entry : {"", "a", "abcd"}) {
    SCOPED_TRACE("entry '" + entry + "'");
    textui::reset_cursor_state();
    plat::HeadlessConsole local;
    std::optional<plat::Screen> before, after_refusal;
    int read = 0;
    const int refusal_read = static_cast<int>(entry.size()) + 2;  // the key after Enter
    local.device.on_read([&](const plat::Screen& s) {
      ++read;
      if (read == 1) before = s;
      if (read == refusal_read) after_refusal = s;
    });
    local.device.push_text(entry);
    local.device.push(keys::kEnter);
    local.device.push_text("vwxyz\r");
    ASSERT_EQ(getcode(1, code, test_support::chosen_file(kPath)), 1);
    EXPECT_EQ(typed(), "vwxyz");
    EXPECT_EQ(local.screen().bell_count(), 1);
    ASSERT_TRUE(before && after_refusal);
    EXPECT_TRUE(quardel::testing::same_look(*before, *after_refusal));
    EXPECT_EQ(after_refusal->cursor_col(), 57);
    EXPECT_EQ(after_refusal->cursor_row(), 15);
  }
}

TEST_F(GetcodeTest, RefusalEmptiesTheWholeBuffer) {
  std::array<unsigned char, 6> seen{};
  int read = 0;
  console.device.on_read([&](const plat::Screen&) {
    if (++read == 5) seen = code;  // the read after "abc" and Enter
  });
  console.device.push_text("abc\r");
  console.device.push(keys::kEscape);
  EXPECT_EQ(getcode(1, code, test_support::chosen_file(kPath)), 4);
  EXPECT_EQ(seen, (std::array<unsigned char, 6>{}));
}

TEST_F(GetcodeTest, SixthCharacterIsRefused) {
  console.device.push_text("abcdef\r");
  EXPECT_EQ(run(1), 1);
  EXPECT_EQ(typed(), "abcde");
  EXPECT_EQ(text_at(console.screen(), 57, 15, 6), "abcde ");
  EXPECT_EQ(console.screen().bell_count(), 0);
}

TEST_F(GetcodeTest, EscAtAnyPointReturnsFour) {
  const std::vector<std::vector<uint16_t>> scripts = {
      {keys::kEscape},
      {'a', 'b', keys::kEscape},
      {'a', 'b', 'c', 'd', 'e', keys::kEscape},
      {'a', keys::kEnter, 'b', keys::kEscape},
      {keys::kEnter, keys::kEnter, keys::kEscape},
  };
  for (const auto& script : scripts) {
    SCOPED_TRACE(script.size());
    textui::reset_cursor_state();
    plat::HeadlessConsole local;
    for (uint16_t key : script) local.device.push(key < 0x100 ? keys::key_for_char(static_cast<uint8_t>(key)) : key);
    EXPECT_EQ(getcode(1, code, test_support::chosen_file(kPath)), 4);
    EXPECT_EQ(local.device.keys_left(), 0u);
  }
}

}  // namespace
}  // namespace quardel

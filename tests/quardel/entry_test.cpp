// The entry: start-up drive and directory, the not-initialized notice cell by
// cell, the loop's endings and the exit steps.
#include "quardel/entry.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "cipher/keyblock.h"
#include "platform/dos.h"
#include "platform/keycodes.h"
#include "tests/quardel/support/fixture.h"
#include "tests/support/headless.h"
#include "tests/support/temp_drives.h"
#include "textui/frame.h"

namespace quardel {
namespace {

using plat::HeadlessConsole;
namespace keys = plat::keys;

// The notice's text rows (screen rows), from column 5; row 16 is yellow.
const std::vector<std::pair<int, std::string>> kNoticeRows = {
    {5, "N O T E:"},
    {6, "~~~~~~~~"},
    {8, "This copy of Quardel has not been initialized. Until you run the"},
    {9, "initialization program, Quardel will default to this screen and then"},
    {10, "exit."},
    {12, "Before you initialize Quardel, read through the file README!.NOW."},
    {13, "If you ignore the information in the README!.NOW file, you could"},
    {14, "make a costly mistake."},
    {16, "Press Esc to exit to DOS."},
};

// A row that is not in the table gives an empty string, so the caller's cell loop expects blanks
// across that row without a special case.
std::string notice_text(int row) {
  for (const auto& [r, text] : kNoticeRows) {
    if (r == row) return text;
  }
  return "";
}

class Entry : public ::testing::Test {
 protected:
  HeadlessConsole console;
};

TEST_F(Entry, NoticeScreenCellByCell) {
  console.device.push(keys::kEscape);
  EXPECT_EQ(oops(), 0);
  const plat::Screen& s = console.screen();

  EXPECT_EQ(s.bell_count(), 1);
  EXPECT_FALSE(s.cursor_visible());
  EXPECT_TRUE(plat::all_chars(s, 1, 1, 80, 0xDF));
  EXPECT_TRUE(plat::all_chars(s, 1, 25, 80, 0xDC));
  EXPECT_EQ(plat::trimmed_row(s, 2), std::string(27, ' ') + "\xF0\xF0\xF0\xF0  Q U A R D E L  \xF0\xF0\xF0\xF0");
  EXPECT_TRUE(plat::blank_area(s, 1, 24, 80, 24, 3)) << "no footer on the notice";
  for (int row = 3; row <= 23; ++row) {
    const std::string text = notice_text(row);
    for (int col = 1; col <= 80; ++col) {
      const int i = col - 5;
      const bool in_text = i >= 0 && i < static_cast<int>(text.size());
      const plat::Cell cell = s.cell(col, row);
      EXPECT_EQ(cell.ch, in_text ? static_cast<uint8_t>(text[static_cast<size_t>(i)]) : ' ')
          << "at (" << col << ", " << row << ")\n"
          << plat::dump(s);
      EXPECT_EQ(cell.bg(), 1) << "at (" << col << ", " << row << ")";
      EXPECT_EQ(cell.fg(), row == 16 && in_text ? 14 : 15) << "at (" << col << ", " << row << ")";
    }
  }
}

TEST_F(Entry, NoticeIgnoresEveryKeyButEsc) {
  // Alt+] is an extended key whose scan code is the code of Esc.
  const std::vector<uint16_t> others = {
      keys::kEnter, keys::key_for_char('q'),  keys::kF10, keys::kSpace, keys::kBackspace,
      keys::kUp,    testing::kAltRightBracket};
  for (uint16_t key : others) console.device.push(key);
  EXPECT_THROW(static_cast<void>(oops()), plat::KeysExhausted) << "left the notice before Esc";

  for (uint16_t key : others) console.device.push(key);
  console.device.push({keys::kEscape, keys::kEnter});
  EXPECT_EQ(oops(), 0);
  EXPECT_EQ(console.device.keys_left(), 1u) << "read past Esc";
}

// A temporary drive C: with a nested directory and a second drive D:.
class Drives : public Entry {
 protected:
  void SetUp() override {
    Entry::SetUp();
    drives_.dir('C', "sub/deeper");
    drives_.dir('D', "other");
  }
  void map(const std::string& c_current) {
    dos::map_drives({{'C', drives_.root('C').string(), c_current}, {'D', drives_.root('D').string(), ""}});
  }

  test_support::TempDrives drives_{"CD"};
};

TEST_F(Drives, RecordStartTakesTheCurrentDriveAndDirectory) {
  map("");
  record_start();
  // Drives are numbered from zero here, so C: is 2 and D: is 3.
  EXPECT_EQ(defaultdrv, 2);
  EXPECT_STREQ(defaultpth, "C:\\");

  map(drives_.host("sub/deeper").string());
  record_start();
  EXPECT_EQ(defaultdrv, 2);
  // The host directory is lower case, but the recorded path is the DOS form in upper case. It has
  // no closing backslash; the root above is the one that ends in one.
  EXPECT_STREQ(defaultpth, "C:\\SUB\\DEEPER");
}

TEST_F(Drives, ExitStepsRestoreDriveDirectoryCursorAndColours) {
  // The root and a nested directory are both tried, because the root's current directory is the
  // empty string while the nested one is a real path.
  for (const std::string start : {"", "sub/deeper"}) {
    map(start.empty() ? "" : drives_.host(start).string());
    record_start();
    // This must be read before the moves below, since it is what the exit steps are measured
    // against.
    const std::string start_dir = dos::current_dir(2).value();
    // Move away as the browser would, and leave the screen as a screen does.
    ASSERT_TRUE(dos::change_dir("C:\\SUB"));
    // C: has been left in SUB, which is neither start directory, so going back to drive 2 alone is
    // not enough: its directory has to be restored too.
    ASSERT_TRUE(dos::select_drive(3));
    ASSERT_TRUE(dos::change_dir("D:\\OTHER"));
    // The narrowed window and the changed colours matter to the final clear: it has to cover all
    // 25 rows in 7 on 0, not just rows 3 to 23 in 14 on 4.
    con::set_window(1, 3, 80, 23);
    con::set_text_color(14);
    con::set_background(4);
    con::write("left over");
    textui::curoff();

    EXPECT_TRUE(exit_steps());
    const plat::Screen& s = console.screen();
    EXPECT_EQ(dos::current_drive(), 2) << start;
    EXPECT_EQ(dos::current_dir(2), start_dir) << start;
    EXPECT_EQ(s.window(), (plat::Window{1, 1, 80, 25}));
    EXPECT_TRUE(s.cursor_visible());
    // The text layer keeps its own cursor state beside the screen's, and the two have to agree
    // after the exit steps.
    EXPECT_EQ(textui::curs, 1);
    EXPECT_EQ(s.text_color(), 7);
    EXPECT_EQ(s.background(), 0);
    EXPECT_TRUE(plat::all_colours(s, 1, 1, 80, 7, 0));
    EXPECT_TRUE(plat::blank_area(s, 1, 1, 80, 25, 0)) << plat::dump(s);
    EXPECT_EQ(s.cursor_col(), 1);
    EXPECT_EQ(s.cursor_row(), 1);
  }
}

// A browser that hands out scripted paths and a pipeline that records them.
struct Script {
  Script(std::vector<std::string> p = {}, std::vector<int> s = {}) : paths(std::move(p)), statuses(std::move(s)) {}

  std::vector<std::string> paths;
  std::vector<int> statuses;
  size_t browsed = 0;
  std::vector<std::string> operated;

  // The returned function holds a pointer to this Script, so the Script must outlive it. Functions
  // from repeated calls share one position in the paths.
  Browser browser() {
    return [this] {
      // Throwing here turns a loop that fails to end into a test failure instead of a hang or a
      // read past the list.
      if (browsed >= paths.size()) throw std::runtime_error("browser called too often");
      return paths[browsed++];
    };
  }
  Pipeline pipeline() {
    return [this](const char* fname) {
      // The index is taken before the path is appended, so the first call uses statuses[0]. The
      // path is recorded even when no status is left for it.
      const size_t i = operated.size();
      operated.emplace_back(fname);
      if (i >= statuses.size()) throw std::runtime_error("pipeline called too often");
      return statuses[i];
    };
  }
};

TEST(MainLoop, EndsOnAnEmptyPathOrStatusFour) {
  const std::string too_long = "C:\\" + std::string(125, 'A');  // 128 characters
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    std::vector<int> statuses;
    std::vector<std::string> operated;
  };
  const std::vector<Case> cases = {
      {"empty path at once", {""}, {}, {}},
      {"status 4 quits", {"C:\\A.TXT"}, {4}, {"C:\\A.TXT"}},
      {"status 3 goes back to the browser", {"C:\\A.TXT", "C:\\B.TXT", ""}, {3, 3}, {"C:\\A.TXT", "C:\\B.TXT"}},
      {"any other non-zero status goes back", {"C:\\A.TXT", ""}, {1}, {"C:\\A.TXT"}},
      {"status 0 ends like 4", {"C:\\A.TXT"}, {0}, {"C:\\A.TXT"}},
      {"a path over 127 characters never reaches the pipeline", {too_long, "C:\\B.TXT"}, {4}, {"C:\\B.TXT"}},
  };
  for (const Case& c : cases) {
    Script script(c.paths, c.statuses);
    mainloop(script.browser(), script.pipeline());
    EXPECT_EQ(script.browsed, c.paths.size()) << c.name;
    EXPECT_EQ(script.operated, c.operated) << c.name;
  }
}

TEST_F(Drives, DistributionCopyShowsTheNoticeAndNeverReachesTheBrowser) {
  map(drives_.host("sub").string());
  const auto block = cipher::distribution_block();
  console.device.push({keys::key_for_char('x'), keys::kEscape});
  bool notice_seen = false;
  // The notice has to be looked for during a key read, because the exit steps have blanked the
  // screen by the time entry returns. Each read overwrites the flag, so it ends up describing the
  // read of Esc, after 'x' was ignored.
  console.device.on_read([&](const plat::Screen& s) {
    notice_seen = plat::find_text(s, "This copy of Quardel has not been initialized.").has_value();
  });
  // With no paths scripted, a single browser call would throw.
  Script script;
  entry(block.mutate, script.browser(), script.pipeline());
  EXPECT_TRUE(notice_seen);
  EXPECT_EQ(script.browsed, 0u);
  EXPECT_EQ(console.screen().bell_count(), 1);
  EXPECT_TRUE(plat::blank_area(console.screen(), 1, 1, 80, 25, 0));
  EXPECT_TRUE(console.screen().cursor_visible());
  EXPECT_EQ(dos::current_dir(2), "SUB");
}

TEST_F(Drives, InitializedCopyGoesStraightToTheBrowser) {
  map("");
  auto block = cipher::distribution_block();
  // Index 10 is the byte just after the ten digits; making it non-zero is enough for the table to
  // stop counting as a distribution copy.
  block.mutate[10] = 0x37;  // the digits, but no zero after them
  Script script({"C:\\SUB\\F.TXT", ""}, {3});
  const Browser browser = [&] {
    EXPECT_FALSE(plat::find_text(console.screen(), "N O T E:").has_value());
    // The browser moves about; the exit steps must bring the root back.
    EXPECT_TRUE(dos::change_dir("C:\\SUB\\DEEPER"));
    // A fresh function is made on each call, yet the path sequence advances because the count
    // lives in script: first F.TXT, whose status 3 leads back here, then the empty path that ends
    // the loop.
    return script.browser()();
  };
  entry(block.mutate, browser, script.pipeline());
  EXPECT_EQ(script.browsed, 2u);
  EXPECT_EQ(script.operated, std::vector<std::string>{"C:\\SUB\\F.TXT"});
  EXPECT_EQ(console.screen().bell_count(), 0);
  EXPECT_EQ(console.device.reads(), 0);
  EXPECT_EQ(dos::current_drive(), 2);
  EXPECT_EQ(dos::current_dir(2), "");
}

}  // namespace
}  // namespace quardel

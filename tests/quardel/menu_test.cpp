// The action menu and the notices: layouts cell by cell, the keys that end
// them and the keys they must ignore, long paths wrapping on the menu's
// rows and cut to the notices' frame.
#include "quardel/menu.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/keycodes.h"
#include "tests/quardel/support/fixture.h"
#include "tests/support/temp_drives.h"
#include "tests/support/chosen.h"

namespace quardel {
namespace {

using plat::Screen;
using plat::text_at;
using quardel::testing::same_look;
namespace keys = plat::keys;
namespace qt = quardel::testing;

// The leading bytes by which the menu is expected to know an encrypted file: SECRET.DAT starts
// with them and gets the warning, PLAIN.TXT does not.
const std::vector<uint8_t> kSignature = {0x3A, 0x2D, 0x28, 0x1A, 0x40};

class MenuTest : public ::testing::Test {
 protected:
  // The browser's screen is drawn first and then copied into `browser`, so that later checks
  // compare against the state before the menu touched anything.
  MenuTest() {
    drive.write("PLAIN.TXT", std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'});
    std::vector<uint8_t> encrypted = kSignature;
    // Growing the copy keeps the signature in front and adds 75 filler bytes behind it, 80 in all.
    encrypted.resize(80, 0x55);
    drive.write("SECRET.DAT", encrypted);
    qt::draw_browser_screen();
    browser = console.screen();
  }

  // Remembers the screen at the first key read and at every later one.
  void watch_reads() {
    // Each snapshot is a copy, so it still shows what the user saw at that key read after the menu
    // has drawn more or returned. A test that never calls this finds `reads` empty.
    console.device.on_read([this](const Screen& s) { reads.push_back(s); });
  }

  test_support::TempDrives drive;
  plat::HeadlessConsole console;
  std::optional<Screen> browser;
  std::vector<Screen> reads;
};

// A run of text in one colour pair, one byte per cell, placed by screen columns and rows counted
// from 1, not by positions in the work area's window.
struct Span {
  int col, row;
  std::string text;
  int fg, bg;
};

// Checks the work area (screen rows 3-23): the spans given, and blank blue
// cells everywhere else.
void expect_work_area(const Screen& s, const std::vector<Span>& spans) {
  // One row and one column more than the screen has, so that positions counted from 1 index
  // directly; row 0 and column 0 stay unused.
  std::vector<std::string> text(26, std::string(81, ' '));
  // Background in the high four bits, foreground in the low ones: 0x10 is blue with foreground 0
  // and marks a cell that no span covers.
  std::vector<std::vector<int>> colour(26, std::vector<int>(81, 0x10 | 0));
  // Later spans overwrite earlier ones, so a list may lay down a blank box first and its text
  // afterwards. A span must end by column 80, since the indexing is unchecked.
  for (const Span& span : spans) {
    for (size_t i = 0; i < span.text.size(); ++i) {
      const int col = span.col + static_cast<int>(i);
      text[span.row][col] = span.text[i];
      colour[span.row][col] = span.bg << 4 | span.fg;
    }
  }
  for (int row = 3; row <= 23; ++row) {
    for (int col = 1; col <= 80; ++col) {
      const plat::Cell c = s.cell(col, row);
      const auto want = static_cast<uint8_t>(text[row][col]);
      EXPECT_EQ(c.ch, want) << "(" << col << ", " << row << ")";
      // An uncovered blank shows no foreground, so only its background counts. A blank inside a
      // span is held to both colours: in a caption, 15 on 1 is stored as 0x1F and does not match
      // 0x10.
      if (want == ' ' && colour[row][col] == 0x10) {
        EXPECT_EQ(c.bg(), 1) << "(" << col << ", " << row << ")";
      } else {
        EXPECT_EQ(c.fg(), colour[row][col] & 0x0F) << "(" << col << ", " << row << ")";
        EXPECT_EQ(c.bg(), colour[row][col] >> 4) << "(" << col << ", " << row << ")";
      }
    }
  }
}

// The key boxes and captions of the menu for `fname`, in screen rows.
std::vector<Span> menu_spans(const std::string& fname) {
  std::vector<Span> spans;
  const std::string labels[] = {"  <1>  ", "  <2>  ", "  <3>  ", " <Esc> "};
  for (int box = 0; box < 4; ++box) {
    // The boxes start on rows 5, 9, 13 and 17, each three rows high with one free row below. The
    // label sits on the middle row, 6, 10, 14 or 18, level with its caption.
    const int top = 5 + 4 * box;
    spans.push_back({10, top, "       ", 11, 5});
    spans.push_back({10, top + 1, labels[box], 11, 5});
    spans.push_back({10, top + 2, "       ", 11, 5});
  }
  spans.push_back({19, 6, "ENCRYPT the file " + fname, 15, 1});
  spans.push_back({19, 10, "DECODE the file " + fname, 15, 1});
  spans.push_back({19, 14, "OOPS! wrong file, try again.", 15, 1});
  spans.push_back({19, 18, "NOPE. just quit.", 15, 1});
  return spans;
}

// The already-encrypted warning: blanks, frame, shadow and its two lines.
std::vector<Span> warning_spans() {
  std::vector<Span> spans;
  // The frame covers columns 52-77 and rows 15-20. Its shadow lies one column right and one row
  // down, so column 78 is dark only from row 16 and the bottom shadow starts at column 53.
  spans.push_back({52, 15, std::string(1, '\xDA') + std::string(24, '\xC4') + "\xBF", 11, 4});
  for (int row = 16; row <= 19; ++row) {
    spans.push_back({52, row, std::string(1, '\xB3') + std::string(24, ' ') + "\xB3", 11, 4});
    spans.push_back({78, row, "\xDB", 0, 4});
  }
  spans.push_back({52, 20, std::string(1, '\xC0') + std::string(24, '\xC4') + "\xD9", 11, 4});
  spans.push_back({78, 20, "\xDB", 0, 4});
  spans.push_back({53, 21, std::string(26, '\xDB'), 0, 4});
  // These two lines come last because they replace blanks that the frame rows above have already
  // put in the same cells.
  spans.push_back({56, 17, "NOTE! This file is", 14, 4});
  spans.push_back({56, 18, "already encrypted.", 14, 4});
  return spans;
}

// Row 24 is left out because the menu writes its prompt there; the other rows outside the work
// area must keep both their text and the frame's colours, 11 on 3.
void expect_frame_rows_kept(const Screen& s, const Screen& browser) {
  for (int row : {1, 2, 25}) {
    EXPECT_EQ(s.row_text(row), browser.row_text(row)) << row;
    EXPECT_TRUE(plat::all_colours(s, 1, row, 80, 11, 3)) << row;
  }
}

TEST_F(MenuTest, PlainFileShowsPromptKeyBoxesAndCaptionsOnly) {
  watch_reads();
  console.device.push(keys::kEscape);
  ASSERT_EQ(menu(test_support::chosen_file("C:\\PLAIN.TXT")), 4);
  ASSERT_EQ(reads.size(), 1u);
  const Screen& s = reads[0];
  SCOPED_TRACE(plat::dump(s));
  EXPECT_EQ(text_at(s, 1, 24, 80), std::string(21, ' ') + "Press the boxed key to make a selection" +
                                       std::string(20, ' '));
  EXPECT_TRUE(plat::all_colours(s, 1, 24, 80, 11, 3));
  expect_frame_rows_kept(s, *browser);
  expect_work_area(s, menu_spans("C:\\PLAIN.TXT"));
  EXPECT_EQ(s.bell_count(), 0);
  EXPECT_FALSE(s.cursor_visible());
}

TEST_F(MenuTest, EncryptedFileAddsTheWarningWithOneBellAndOneStillEncrypts) {
  watch_reads();
  console.device.push_text("1");
  ASSERT_EQ(menu(test_support::chosen_file("C:\\SECRET.DAT")), 1);
  const Screen& s = reads.at(0);
  SCOPED_TRACE(plat::dump(s));
  std::vector<Span> spans = menu_spans("C:\\SECRET.DAT");
  for (const Span& span : warning_spans()) spans.push_back(span);
  expect_work_area(s, spans);
  expect_frame_rows_kept(s, *browser);
  EXPECT_EQ(s.bell_count(), 1);
}

// The warning answers whether the file carries either format's signature,
// as the command line does: a modern file gets the same block and bell as
// a compatible one; a plain file and one shorter than either signature get
// neither.
TEST_F(MenuTest, WarnsForAFileOfEitherFormatAndForNoOther) {
  std::vector<uint8_t> modern = {0x89, 'Q', 'D', 'M', 0x0D, 0x0A, 0x1A, 0x0A};
  modern.resize(120, 0x55);
  std::vector<uint8_t> compatible = kSignature;
  compatible.resize(60, 0x55);
  const struct {
    const char* label;
    std::vector<uint8_t> bytes;
    bool warned;
  } cases[] = {
      {"compatible", compatible, true},
      {"modern", modern, true},
      {"plain", {'h', 'e', 'l', 'l', 'o', ',', ' ', 'w', 'o', 'r', 'l', 'd'}, false},
      {"shorter than either signature", {0x89, 'Q', 'D'}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    drive.write("FILE.DAT", c.bytes);
    plat::HeadlessConsole local;
    qt::draw_browser_screen();
    std::vector<Screen> shots;
    local.device.on_read([&shots](const Screen& s) { shots.push_back(s); });
    local.device.push(keys::kEscape);
    ASSERT_EQ(menu(test_support::chosen_file("C:\\FILE.DAT")), 4);
    ASSERT_EQ(shots.size(), 1u);
    std::vector<Span> spans = menu_spans("C:\\FILE.DAT");
    if (c.warned) {
      for (const Span& span : warning_spans()) spans.push_back(span);
    }
    expect_work_area(shots[0], spans);
    EXPECT_EQ(shots[0].bell_count(), c.warned ? 1 : 0);
  }
}

// The prompt's background is the one the caller leaves current, not one of
// the menu's own: here green, so that it differs from the browser's cyan.
TEST_F(MenuTest, PromptTakesTheCurrentBackground) {
  watch_reads();
  con::set_background(2);
  console.device.push(keys::kEscape);
  ASSERT_EQ(menu(test_support::chosen_file("C:\\PLAIN.TXT")), 4);
  const Screen& s = reads.at(0);
  EXPECT_EQ(text_at(s, 22, 24, 39), "Press the boxed key to make a selection");
  EXPECT_TRUE(plat::all_colours(s, 1, 24, 76, 11, 2));
  EXPECT_TRUE(plat::all_colours(s, 77, 24, 4, 11, 3));
}

TEST_F(MenuTest, LeavesWorkAreaWhiteOnBlueAndCursorHidden) {
  console.device.push_text("3");
  ASSERT_EQ(menu(test_support::chosen_file("C:\\PLAIN.TXT")), 3);
  const Screen& s = console.screen();
  EXPECT_EQ(s.window(), (plat::Window{1, 3, 80, 23}));
  EXPECT_EQ(s.text_color(), 15);
  EXPECT_EQ(s.background(), 1);
  EXPECT_FALSE(s.cursor_visible());
}

TEST_F(MenuTest, OnlyOneTwoThreeAndEscChoose) {
  const std::pair<uint16_t, int> choices[] = {
      {keys::key_for_char('1'), 1},
      {keys::key_for_char('2'), 2},
      {keys::key_for_char('3'), 3},
      {keys::kEscape, 4},
  };
  for (const auto& [key, result] : choices) {
    SCOPED_TRACE(result);
    plat::HeadlessConsole local;
    qt::draw_browser_screen();
    local.device.push(key);
    EXPECT_EQ(menu(test_support::chosen_file("C:\\PLAIN.TXT")), result);
  }
}

// Alt+N, Alt+M, Alt+comma and Alt+] arrive as 0 and a scan code equal to
// the code of 1, 2, 3 and Esc: they must not choose.
TEST_F(MenuTest, IgnoresOtherKeysSilentlyIncludingExtendedKeysThatLookLikeChoices) {
  watch_reads();
  console.device.push({keys::kEnter, keys::kSpace, keys::kBackspace, qt::kAltN, qt::kAltM,
                       qt::kAltComma, qt::kAltRightBracket, keys::kF1, keys::kUp, keys::kF10});
  console.device.push_text("a0456789Z!");
  console.device.push_text("2");
  EXPECT_EQ(menu(test_support::chosen_file("C:\\PLAIN.TXT")), 2);
  EXPECT_EQ(console.device.keys_left(), 0u);
  EXPECT_EQ(console.screen().bell_count(), 0);
  ASSERT_FALSE(reads.empty());
  EXPECT_TRUE(same_look(reads.front(), reads.back()));
}

TEST_F(MenuTest, LongPathIsCutFromTheLeftAndTheCaptionsStay) {
  // 60 characters: 45 fit after "ENCRYPT the file ", 46 after "DECODE the file ".
  const std::string path = "C:\\DIRECTRY\\SUBDIREC\\ANOTHERD\\FOURTHDR\\FIFTHDIR\\DATAFILE.TXT";
  ASSERT_EQ(path.size(), 60u);
  watch_reads();
  console.device.push(keys::kEscape);
  ASSERT_EQ(menu(test_support::chosen_file(path)), 4);
  const Screen& s = reads.at(0);
  SCOPED_TRACE(plat::dump(s));
  EXPECT_EQ(text_at(s, 19, 6, 62), "ENCRYPT the file ..." + path.substr(path.size() - 42));
  EXPECT_EQ(text_at(s, 19, 10, 62), "DECODE the file ..." + path.substr(path.size() - 43));
  EXPECT_TRUE(plat::all_colours(s, 19, 6, 62, 15, 1));
  EXPECT_EQ(text_at(s, 10, 6, 7), "  <1>  ");  // the key box is not overwritten
  EXPECT_EQ(text_at(s, 10, 10, 7), "  <2>  ");
  expect_frame_rows_kept(s, *browser);
  // A path that fits is shown whole, as before.
  EXPECT_EQ(text_at(s, 19, 14, 28), "OOPS! wrong file, try again.");
}

// A file whose DOS name is an alias: its real name on row 20 (screen row
// 22), from the captions' column, in their colours; nothing else moves.
TEST_F(MenuTest, AliasShowsTheRealNameOnAFreeRow) {
  drive.file('C', "Invoice March 2024.pdf", 1);
  dos::DirSearch search;
  ASSERT_TRUE(search.first("*.*", 0x10));
  std::string alias;
  do {
    if (std::string(search.entry().name).find('~') != std::string::npos) alias = search.entry().name;
  } while (search.next());
  ASSERT_FALSE(alias.empty());
  const std::string path = "C:\\" + alias;
  watch_reads();
  console.device.push(keys::kEscape);
  ASSERT_EQ(menu(test_support::chosen_file(path)), 4);
  const Screen& s = reads.at(0);
  std::vector<Span> spans = menu_spans(path);
  spans.push_back({19, 22, "Name \xC4\xC4\x10 Invoice March 2024.pdf", 15, 1});
  expect_work_area(s, spans);

  // A real name in capitals is no alias: no Name row.
  reads.clear();
  console.device.push(keys::kEscape);
  ASSERT_EQ(menu(test_support::chosen_file("C:\\PLAIN.TXT")), 4);
  expect_work_area(reads.at(0), menu_spans("C:\\PLAIN.TXT"));
}

// --- The notices ---

class NoticeTest : public ::testing::Test {
 protected:
  // The work area is cleared to blue before the copy is taken, giving the notices a known surface;
  // the screen rows outside the window stay as the new console had them.
  NoticeTest() {
    con::set_window(1, 3, 80, 23);
    con::set_text_color(15);
    con::set_background(1);
    con::clear();
    before = console.screen();
    console.device.on_read([this](const Screen& s) { reads.push_back(s); });
  }

  plat::HeadlessConsole console;
  std::optional<Screen> before;
  std::vector<Screen> reads;
};

// The notice on screen rows 9-16, columns 15-66, with `lines` and then
// "Press Esc to continue." from row 11; the cells around it as they were.
void expect_notice(const Screen& s, const Screen& before, std::vector<std::string> lines) {
  // `lines` is taken by value because the closing prompt is appended to it. At most three lines
  // can be passed: with the prompt they fill rows 11-14, and row 10 stays blank.
  SCOPED_TRACE(plat::dump(s));
  lines.push_back("Press Esc to continue.");
  std::vector<std::string> want = {std::string(1, '\xDA') + std::string(49, '\xC4') + "\xBF "};
  for (size_t i = 0; i < 5; ++i) {
    const std::string line = i >= 1 && i - 1 < lines.size() ? lines[i - 1] : "";
    // Border and blank, 48 columns of text, border and shadow: 52 cells. A line must not exceed 48
    // characters, as the padding count is unsigned and would wrap around.
    want.push_back(std::string("\xB3 ") + line + std::string(48 - line.size(), ' ') + "\xB3\xDB");
  }
  want.push_back(std::string(1, '\xC0') + std::string(49, '\xC4') + "\xD9\xDB");
  want.push_back(std::string(1, ' ') + std::string(51, '\xDB'));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(text_at(s, 15, 9 + i, 52), want[i]) << "row " << 9 + i;
  for (int row = 9; row <= 15; ++row) {
    for (int col = 15; col <= 65; ++col) {
      const plat::Cell c = s.cell(col, row);
      // Text is 14 and the frame 11, both on 4. Blanks are checked for background only, because
      // their foreground cannot be seen.
      const bool text_cell = row >= 11 && row <= 14 && col >= 17 && col <= 64;
      EXPECT_EQ(c.bg(), 4) << col << "," << row;
      if (c.ch != ' ') {
        EXPECT_EQ(c.fg(), text_cell ? 14 : 11) << col << "," << row;
      }
    }
  }
  for (int row = 10; row <= 16; ++row) {
    // The shadow is column 66 on rows 10-15 and columns 16-66 on row 16. The two corners it leaves
    // out, (66, 9) and (15, 16), need only be blank.
    for (int col = row == 16 ? 16 : 66; col <= 66; ++col) EXPECT_EQ(s.cell(col, row).fg(), 0);
  }
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      const bool inside = row >= 9 && row <= 16 && col >= 15 && col <= 66;
      if (!inside) {
        EXPECT_EQ(s.cell(col, row), before.cell(col, row)) << col << "," << row;
      }
    }
  }
  EXPECT_EQ(s.bell_count(), 1);
  EXPECT_FALSE(s.cursor_visible());
}

TEST_F(NoticeTest, YikesShowsTheWrongCodeNotice) {
  console.device.push(keys::kEscape);
  yikes();
  expect_notice(reads.at(0), *before, {"!! Y I K E S !!", "Wrong code! Try again, and good luck."});
}

TEST_F(NoticeTest, WarncryptNamesTheFile) {
  console.device.push(keys::kEscape);
  warncrypt("C:\\DOCS\\NOTES.TXT");
  expect_notice(reads.at(0), *before,
                {"!! C:\\DOCS\\NOTES.TXT", "This file was not encrypted by Quardel."});
}

// Each row has 45 characters after the three of "!! " or of the indent. A hundred X's without a
// blank therefore split into 45, then 42 and three dots, while text with blanks breaks or is cut
// at a blank.
TEST_F(NoticeTest, FailnoteSaysWhatFailedAndWhetherTheFileIsUnchanged) {
  struct Case {
    std::string what;
    bool changed;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"cannot create C:\\E$N$C$R$.TMP: File exists", false,
       {"!! cannot create C:\\E$N$C$R$.TMP: File exists", "The file is unchanged."}},
      {"", false, {"!! ", "The file is unchanged."}},
      // Broken at a blank, control characters shown as '?'.
      {"Line\nbreak and bell\a in a text much longer than the notice has room for", false,
       {"!! Line?break and bell? in a text much longer", "   than the notice has room for",
        "The file is unchanged."}},
      // Two lines at most; the rest is cut.
      {"cannot move the result onto C:\\WORK\\DATA.TXT: Input/output error; it is kept as "
       "C:\\WORK\\E$N$C$R$.TMP",
       true,
       {"!! cannot move the result onto C:\\WORK\\DATA.TXT:", "   Input/output error; it is kept as...",
        "The file was changed; the note above says how."}},
      {std::string(100, 'X'), false,
       {"!! " + std::string(45, 'X'), "   " + std::string(42, 'X') + "...", "The file is unchanged."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    textui::reset_cursor_state();
    plat::HeadlessConsole local;
    std::vector<Screen> seen;
    local.device.on_read([&](const Screen& s) { seen.push_back(s); });
    local.device.push(keys::kEscape);
    con::set_window(1, 3, 80, 23);
    con::set_background(1);
    con::clear();
    // A copy, not a reference, since the notice is about to draw over this very screen.
    const Screen blue = local.screen();
    failnote(c.what, c.changed);
    expect_notice(seen.at(0), blue, c.lines);
  }
}

TEST_F(NoticeTest, NoticesEndOnlyOnEscAndChangeNothingMeanwhile) {
  const std::vector<uint16_t> ignored = {keys::kEnter, keys::key_for_char('1'), keys::kSpace,
                                         qt::kAltRightBracket, qt::kAltN, keys::kF1, keys::kDown,
                                         keys::key_for_char('q')};
  for (int which = 0; which < 3; ++which) {
    SCOPED_TRACE(which);
    textui::reset_cursor_state();
    plat::HeadlessConsole local;
    std::vector<Screen> seen;
    local.device.on_read([&](const Screen& s) { seen.push_back(s); });
    for (uint16_t key : ignored) local.device.push(key);
    local.device.push(keys::kEscape);
    con::set_window(1, 3, 80, 23);
    if (which == 0) yikes();
    if (which == 1) warncrypt("C:\\A.TXT");
    if (which == 2) failnote("cannot read C:\\A.TXT");
    EXPECT_EQ(local.device.keys_left(), 0u);
    // One device read for each key, extended ones included, plus the final Esc: nine. Were Alt+]
    // taken for Esc, the notice would end after four reads and leave five keys.
    EXPECT_EQ(seen.size(), ignored.size() + 1);
    EXPECT_TRUE(same_look(seen.front(), seen.back()));
    EXPECT_EQ(local.screen().bell_count(), 1);
    // Unlike the menu, a notice leaves its own colours current, 14 on 4, so a caller that draws
    // next has to set its own.
    EXPECT_EQ(local.screen().text_color(), 14);
    EXPECT_EQ(local.screen().background(), 4);
  }
}

// Shows a notice with `show` over a blue work area on a console of its
// own, Esc closing it, and checks it as expect_notice does.
void expect_notice_of(const std::function<void()>& show, const std::vector<std::string>& lines) {
  textui::reset_cursor_state();
  plat::HeadlessConsole local;
  std::vector<Screen> seen;
  local.device.on_read([&](const Screen& s) { seen.push_back(s); });
  local.device.push(keys::kEscape);
  con::set_window(1, 3, 80, 23);
  con::set_background(1);
  con::clear();
  const Screen blue = local.screen();
  show();
  ASSERT_FALSE(seen.empty());
  expect_notice(seen.front(), blue, lines);
}

// A path of 124 characters whose last part names the file.
std::string long_path() {
  std::string path = "C:\\TMP\\";
  while (path.size() < 115) path += "ABCDEFGH\\";
  path.resize(115);
  return path + "AFILE.TXT";
}

// Every notice that names the file on a line of its own cuts the path from
// the left, so that the line ends at the frame's inner edge (column 64) with
// the file's name; expect_notice checks that the frame, the shadow and the
// code entry screen around them stay whole.
TEST_F(NoticeTest, APathOnALineOfItsOwnEndsAtTheFramesInnerEdge) {
  const std::string path = long_path();
  const std::string cut = "!! ..." + path.substr(path.size() - 42);
  ASSERT_EQ(cut.size(), 48u);
  ASSERT_EQ(cut.substr(cut.size() - 10), "\\AFILE.TXT");
  struct Case {
    const char* name;
    void (*show)(const std::string&);
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"warncrypt", [](const std::string& p) { warncrypt(p.c_str()); },
       {cut, "This file was not encrypted by Quardel."}},
      {"stopnote", [](const std::string& p) { stopnote(p.c_str()); }, {cut, "Stopped. The file is unchanged."}},
      {"recovernote", [](const std::string& p) { recovernote(p, "An encryption was cut short.", "None."); },
       {cut, "An encryption was cut short.", "None."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_notice_of([&] { c.show(path); }, c.lines);
  }
}

// A path that fits is written whole, up to the inner edge itself.
TEST_F(NoticeTest, APathThatFitsIsNotCut) {
  const std::string path = "C:\\" + std::string(33, 'D') + "\\FILE.TXT";  // 45 characters
  console.device.push(keys::kEscape);
  warncrypt(path.c_str());
  expect_notice(reads.at(0), *before, {"!! " + path, "This file was not encrypted by Quardel."});
}

// In a failure text a path that does not fit where it stands is cut from the
// left to end at the frame's inner edge, keeping the file's name; where not
// even "..." and the name fit, it starts the next line. The rest of the text
// follows it.
TEST_F(NoticeTest, FailureNoticesKeepTheEndOfALongPath) {
  const std::string path = long_path();
  struct Case {
    std::string what;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"cannot open " + path + ": Permission denied",
       {"!! cannot open ...H\\ABCDEFGH\\ABCDEFGH\\AFILE.TXT:", "   Permission denied"}},
      // At the start of a line.
      {path + " changed", {"!! ..." + path.substr(path.size() - 42), "   changed"}},
      // Too little room left for the name: the path starts the next line.
      {"cannot copy the attribute user.xy to " + path,
       {"!! cannot copy the attribute user.xy to", "   ..." + path.substr(path.size() - 42)}},
      // A text longer than the two lines: "..." at the second line's end.
      {"cannot copy the attribute user.xy to " + path + ": Operation not supported",
       {"!! cannot copy the attribute user.xy to",
        "   ..." + path.substr(path.size() - 38) + ":..."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& line : c.lines) ASSERT_LE(line.size(), 48u) << line;
    std::vector<std::string> failed = c.lines;
    failed.emplace_back("The file is unchanged.");
    expect_notice_of([&] { failnote(c.what); }, failed);
    std::vector<std::string> changed = c.lines;
    changed.emplace_back("QUARDEL left it as it is; nothing is lost.");
    expect_notice_of([&] { changenote(c.what); }, changed);
  }
}

// A host path may hold blanks (a home directory's name): named to the
// notice, it stays one word, cut from the left as any path is, never broken
// at its blanks across the two lines.
TEST_F(NoticeTest, AHostPathWithBlanksStaysOneWord) {
  const std::string journal = "/home/some body/My Documents/state/quardel";
  const std::string deep = "/srv/a shared disk/" + std::string(40, 'd') + "/the file.txt";
  struct Case {
    std::string what;
    std::vector<std::string> paths;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"cannot write the journal in " + journal + ": No space left on device",
       {journal},
       {"!! cannot write the journal in ...state/quardel:", "   No space left on device"}},
      // At the start of the text, with text after it.
      {journal + " was replaced", {journal}, {"!! " + journal, "   was replaced"}},
      // Too little room left for its name: it starts the next line, cut there.
      {"cannot copy the attribute user.xy to " + deep, {deep},
       {"!! cannot copy the attribute user.xy to", "   ..." + deep.substr(deep.size() - 42)}},
      // Not in the text: the text is laid out as it would be.
      {"cannot read C:\\A.TXT", {journal}, {"!! cannot read C:\\A.TXT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& line : c.lines) ASSERT_LE(line.size(), 48u) << line;
    std::vector<std::string> failed = c.lines;
    failed.emplace_back("The file is unchanged.");
    expect_notice_of([&] { failnote(c.what, false, c.paths); }, failed);
    std::vector<std::string> changed = c.lines;
    changed.emplace_back("QUARDEL left it as it is; nothing is lost.");
    expect_notice_of([&] { changenote(c.what, c.paths); }, changed);
  }
}

}  // namespace
}  // namespace quardel

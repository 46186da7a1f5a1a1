// The file browser on test drives: rows and their order, frame sizes, the
// path and prompt lines, result paths, directory and drive changes, and the
// empty-disk prompt.
#include "textui/browser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/keycodes.h"
#include "tests/support/headless.h"
#include "tests/support/samples.h"
#include "tests/support/temp_drives.h"
#include "tests/support/chosen.h"
#include "textui/frame.h"

namespace {

namespace keys = plat::keys;
using test_support::TempDrives;

constexpr int kFirstItemRow = 5;  // screen row of the first list row (work row 3)

uint16_t key_for(char c) { return keys::key_for_char(static_cast<uint8_t>(c)); }

const std::string kPathArrow = "Path \xC4\xC4\x10 ";
const std::string kPrompt = "\x11\xC4\xC4 select a file to process";

struct BrowseRun {
  std::string result;
  std::vector<plat::Screen> shots;  // the screen before each key was taken
  plat::Screen after;
  int fg_after = 0, bg_after = 0;
};

// wrkfile as the main loop calls it, with the scripted keys.
BrowseRun browse(const std::vector<uint16_t>& script) {
  plat::HeadlessConsole console;
  textui::reset_cursor_state();
  for (uint16_t k : script) console.device.push(k);
  BrowseRun run;
  console.device.on_read([&run](const plat::Screen& s) { run.shots.push_back(s); });
  run.result = textui::wrkfile(2, 1, 15, 1, 11, 3, 0);
  run.after = console.screen();
  run.fg_after = console.screen().text_color();
  run.bg_after = console.screen().background();
  EXPECT_EQ(console.device.keys_left(), 0u) << "the browser ended before its last key";
  return run;
}

// The texts of the first n list rows, from column 7, trailing blanks dropped.
std::vector<std::string> rows(const plat::Screen& s, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    std::string text = plat::text_at(s, 7, kFirstItemRow + i, 28);
    text.erase(text.find_last_not_of(' ') + 1);
    out.push_back(text);
  }
  return out;
}

// The path line at work row `row` (screen row + 2), trailing blanks dropped.
std::string path_line(const plat::Screen& s, int work_row) {
  std::string text = plat::text_at(s, 7, work_row + 2, 74);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string file_row(const char* name, unsigned long size) {
  char row[32];
  std::snprintf(row, sizeof row, "%-12s  %9lu", name, size);
  return row;
}

TEST(BrowserScreen, ThreeEntryRootListing) {
  TempDrives drives("C");
  drives.file('C', "ZED.DAT", 1234567);
  drives.file('C', "A.TXT", 5);
  drives.dir('C', "SUB");
  const BrowseRun run = browse({keys::kEnter});
  const plat::Screen& s = run.shots[0];
  EXPECT_EQ(rows(s, 3), (std::vector<std::string>{file_row("A.TXT", 5), file_row("ZED.DAT", 1234567),
                                                  "\\SUB"}));
  // Frame rows 2-6 of the work area (screen 4-8), path line on work row 9.
  EXPECT_EQ(s.cell(2, 4).ch, 0xDA);
  EXPECT_EQ(s.cell(35, 8).ch, 0xD9);
  EXPECT_TRUE(plat::all_colours(s, 2, 4, 34, 11, 3));
  EXPECT_EQ(path_line(s, 9), kPathArrow + "C:\\");
  EXPECT_TRUE(plat::all_colours(s, 7, 11, 12, 15, 1));
  EXPECT_EQ(plat::text_at(s, 41, 5, static_cast<int>(kPrompt.size())), kPrompt);
  EXPECT_TRUE(plat::all_colours(s, 41, 5, static_cast<int>(kPrompt.size()), 15, 1));
  // The frame of the browser screen with its footer, the rest of the work area blue.
  EXPECT_EQ(s.cell(1, 1).ch, 0xDF);
  EXPECT_TRUE(plat::find_text(s, "[F10] change drive").has_value());
  EXPECT_TRUE(plat::blank_area(s, 1, 20, 80, 23, 1));
  EXPECT_FALSE(s.cursor_visible());
  // Enter on the first row picks the file at the root.
  EXPECT_EQ(run.result, "C:\\A.TXT");
  EXPECT_TRUE(run.after.cursor_visible());
  EXPECT_EQ(run.after.window(), (plat::Window{1, 1, 80, 25}));
  EXPECT_EQ(run.fg_after, 0);
  EXPECT_EQ(run.bg_after, 3);
}

TEST(BrowserScreen, FrameGrowsWithTheListingUpToFourteenRows) {
  struct Case {
    int entries;
    int bottom;  // work row of the frame's bottom edge
  };
  for (const Case& c : {Case{1, 4}, Case{3, 6}, Case{14, 17}, Case{15, 17}, Case{40, 17}}) {
    SCOPED_TRACE(c.entries);
    TempDrives drives("C");
    for (int i = 0; i < c.entries; ++i) drives.file('C', std::string("F").append(std::to_string(100 + i)).append(".TXT"), 1);
    // Up wraps to the last entry: on the bottom row, scrolled when over 14.
    const BrowseRun run = browse({keys::kUp, keys::kEscape});
    const plat::Screen& s = run.shots[1];
    EXPECT_EQ(s.cell(2, c.bottom + 2).ch, 0xC0);
    EXPECT_EQ(s.cell(35, c.bottom + 2).ch, 0xD9);
    EXPECT_TRUE(plat::all_chars(s, 3, c.bottom + 3, 34, 0xDB));
    EXPECT_EQ(path_line(s, c.bottom + 3), kPathArrow + "C:\\");
    const int shown = std::min(c.entries, 14);
    const std::string last = std::string("F").append(std::to_string(100 + c.entries - 1)).append(".TXT");
    EXPECT_EQ(rows(s, shown).back(), file_row(last.c_str(), 1));
    EXPECT_EQ(s.cell(3, kFirstItemRow + shown - 1).bg(), 1);  // the bar
    EXPECT_EQ(run.result, "");
  }
}

TEST(BrowserRows, SubdirectoryRowsParentAndPaths) {
  TempDrives drives("C");
  drives.dir('C', "DOS/UTIL");
  drives.file('C', "DOS/EDIT.COM", 100);
  drives.file('C', "AUTOEXEC.BAT", 20);
  // '|' folds to a backslash: the first directory row, \DOS.
  const BrowseRun run = browse({key_for('|'), keys::kEnter, keys::kEnter});
  EXPECT_EQ(rows(run.shots[0], 2), (std::vector<std::string>{file_row("AUTOEXEC.BAT", 20), "\\DOS"}));
  const plat::Screen& dos_listing = run.shots[2];
  // No "." row; the parent row sorts before the other directories.
  EXPECT_EQ(rows(dos_listing, 3),
            (std::vector<std::string>{file_row("EDIT.COM", 100), "\\..", "\\UTIL"}));
  EXPECT_EQ(path_line(dos_listing, 9), kPathArrow + "C:\\DOS");
  EXPECT_EQ(run.result, "C:\\DOS\\EDIT.COM");
  EXPECT_EQ(dos::current_dir(2), "DOS");
}

TEST(BrowserRows, ParentRowMakesTheParentCurrent) {
  TempDrives drives("C");
  drives.dir('C', "DOS/UTIL");
  drives.file('C', "DOS/EDIT.COM", 1);
  ASSERT_TRUE(dos::change_dir("C:\\DOS\\UTIL"));
  const BrowseRun run = browse({keys::kEnter, keys::kEscape});
  EXPECT_EQ(rows(run.shots[0], 1), (std::vector<std::string>{"\\.."}));
  EXPECT_EQ(path_line(run.shots[0], 7), kPathArrow + "C:\\DOS\\UTIL");
  EXPECT_EQ(rows(run.shots[1], 3), (std::vector<std::string>{file_row("EDIT.COM", 1), "\\..", "\\UTIL"}));
  EXPECT_EQ(path_line(run.shots[1], 9), kPathArrow + "C:\\DOS");
  EXPECT_EQ(run.result, "");
  EXPECT_EQ(dos::current_dir(2), "DOS");
}

TEST(BrowserRows, AliasNamesAreListedAndFollowed) {
  TempDrives drives("C");
  drives.dir('C', "Long Directory");
  drives.file('C', "Long Directory/notes file.text", 7);
  const BrowseRun run = browse({keys::kEnter, keys::kEnter});
  EXPECT_EQ(rows(run.shots[0], 1), (std::vector<std::string>{"\\LONG29~1"}));
  EXPECT_EQ(path_line(run.shots[1], 8), kPathArrow + "C:\\LONG29~1");
  EXPECT_EQ(rows(run.shots[1], 2), (std::vector<std::string>{file_row("NOTEB1~1.TEX", 7), "\\.."}));
  EXPECT_EQ(run.result, "C:\\LONG29~1\\NOTEB1~1.TEX");
}

TEST(BrowserRows, SizesOfAGigabyteAndMoreFitTheirRowWithAMark) {
  TempDrives drives("C");
  drives.file('C', "HUGE.BIN");
  std::filesystem::resize_file(drives.root('C') / "HUGE.BIN", 1234567890);  // sparse
  drives.file('C', "SMALL.BIN", 3);
  // Space marks the 24-character row; Enter on it removes the mark again.
  const BrowseRun run = browse({keys::kSpace, keys::kUp, keys::kEnter});
  EXPECT_EQ(rows(run.shots[1], 1), (std::vector<std::string>{"\x04 " + file_row("HUGE.BIN", 1234567890)}));
  EXPECT_EQ(run.result, "C:\\HUGE.BIN");
}

TEST(BrowserRows, SizesOfFourGibibytesAndMoreShowInFull) {
  struct Huge {
    const char* name;
    uint64_t size;
    const char* shown;
  };
  const Huge huge[] = {
      {"A.BIN", 4294967296ULL, "4294967296"},            // 2^32: not 0
      {"B.BIN", 5000000000ULL, "5000000000"},            // not 705032704
      {"C.BIN", 12345678901234ULL, "11773756M"},         // beyond ten digits: in whole units
  };
  TempDrives drives("C");
  for (const Huge& h : huge) {
    drives.file('C', h.name);
    std::filesystem::resize_file(drives.root('C') / h.name, h.size);  // sparse
  }
  const BrowseRun run = browse({keys::kEscape});
  const std::vector<std::string> shown = rows(run.shots[0], 3);
  for (size_t i = 0; i < 3; ++i) {
    std::string want = std::string(huge[i].name) + std::string(12 - std::strlen(huge[i].name), ' ') + "  " + huge[i].shown;
    EXPECT_EQ(shown[i], want);
  }
}

// While the bar is on a row whose DOS name is an alias, the row below the
// path line names the real file, in the path line's colours; a real name in
// capitals (NOTES.TXT for notes.txt) is no alias and leaves the row blank.
TEST(BrowserRows, NameRowShowsTheRealNameBehindTheHighlightedAlias) {
  TempDrives drives("C");
  drives.file('C', "Invoice March 2024.pdf", 1);
  drives.file('C', "notes.txt", 1);
  drives.file('C', std::string("na\xC3\xAFve \xE2\x82\xAC ") + std::string(60, 'x') + ".txt", 1);
  const BrowseRun run = browse({keys::kDown, keys::kDown, keys::kEscape});
  // Rows in order: INVO..., NAVE..., NOTES.TXT; the path line on screen row
  // 11, the name row below it.
  const plat::Screen& first = run.shots[0];
  const std::string label = "Name \xC4\xC4\x10 ";
  EXPECT_EQ(plat::trimmed_row(first, 12), "      " + label + "Invoice March 2024.pdf");
  EXPECT_TRUE(plat::all_colours(first, 7, 12, 31, 15, 1));
  const std::string naive = plat::trimmed_row(run.shots[1], 12);
  EXPECT_EQ(naive.size(), 80u);
  EXPECT_EQ(naive.substr(6, label.size() + 8), label + "na\x8Bve ? ");
  EXPECT_EQ(naive.substr(77), "...");
  EXPECT_EQ(plat::trimmed_row(run.shots[2], 12), "");
  EXPECT_EQ(plat::trimmed_row(run.shots[2], 11), "      " + kPathArrow + "C:\\");
}

// A marked row is still the same file: when the bar comes back to a marked
// alias, the Name row names its real file again.
TEST(BrowserRows, NameRowFollowsTheBarOntoAMarkedAlias) {
  TempDrives drives("C");
  drives.file('C', "Invoice March 2024.pdf", 1);
  drives.file('C', "notes.txt", 1);
  const BrowseRun run = browse({keys::kSpace, keys::kUp, keys::kEscape});
  const std::string name_row = "      Name \xC4\xC4\x10 Invoice March 2024.pdf";
  EXPECT_EQ(plat::trimmed_row(run.shots[0], 11), name_row);
  EXPECT_EQ(plat::trimmed_row(run.shots[1], 11), "");
  EXPECT_EQ(plat::text_at(run.shots[2], 7, kFirstItemRow, 2), "\x04 ");
  EXPECT_EQ(plat::trimmed_row(run.shots[2], 11), name_row);
}

TEST(BrowserRows, ListsEveryEntryBeyondAThousand) {
  TempDrives drives("C");
  for (int i = 0; i < 1200; ++i) drives.file('C', std::string("N").append(std::to_string(1000 + i)), 0);
  drives.file('C', "ZLAST", 0);
  const BrowseRun run = browse({keys::kUp, keys::kEnter});
  EXPECT_EQ(rows(run.shots[1], 14).back(), file_row("ZLAST", 0));
  EXPECT_EQ(run.result, "C:\\ZLAST");
}

TEST(BrowserDrives, EmptyRootAsksForADriveUntilOneLeadsToAListing) {
  TempDrives drives("CD");
  drives.file('C', ".hidden", 3);  // hidden entries are not listed
  drives.file('D', "DFILE.TXT", 9);
  const BrowseRun run = browse({keys::kEscape, key_for('q'), keys::kEnter, key_for('d'), keys::kEnter,
                                keys::kEnter});
  for (int k = 0; k < 4; k += 1) {
    if (k == 2) continue;  // the second key of an answer
    SCOPED_TRACE(k);
    EXPECT_EQ(plat::text_at(run.shots[static_cast<size_t>(k)], 42, 14, 14), "Disk is empty.");
  }
  EXPECT_EQ(run.after.bell_count(), 1);  // for the letter q
  EXPECT_EQ(path_line(run.shots[5], 7), kPathArrow + "D:\\");
  EXPECT_FALSE(plat::find_text(run.shots[5], "Disk is empty.").has_value());
  EXPECT_EQ(run.result, "D:\\DFILE.TXT");
}

TEST(BrowserDrives, F10ListsTheNewDriveOrTheSameDirectoryAfresh) {
  TempDrives drives("CD");
  drives.file('C', "ONE", 1);
  drives.file('C', "TWO", 2);
  drives.file('D', "DFILE.TXT", 9);
  // Mark ONE (the bar moves to TWO), then F10 and Esc: the listing comes back
  // with no mark and the bar on the first row; then F10 d picks on D.
  const BrowseRun run = browse({keys::kSpace, keys::kF10, keys::kEscape, keys::kF10, key_for('d'),
                                keys::kEnter, keys::kEnter});
  EXPECT_EQ(rows(run.shots[3], 2), (std::vector<std::string>{file_row("ONE", 1), file_row("TWO", 2)}));
  EXPECT_EQ(run.shots[3].cell(3, kFirstItemRow).bg(), 1);
  EXPECT_EQ(run.shots[3].cell(3, kFirstItemRow + 1).bg(), 3);
  EXPECT_FALSE(plat::find_text(run.shots[3], "Enter the new drive letter").has_value());
  EXPECT_EQ(path_line(run.shots[6], 7), kPathArrow + "D:\\");
  EXPECT_EQ(run.result, "D:\\DFILE.TXT");
  EXPECT_EQ(dos::current_drive(), 3);
}

// The path line of a path too long for its row: the label in place and the
// path cut from the left behind "...", ending in column 80.
bool shows_long_path_line(const plat::Screen& s, int work_row, const std::string& path) {
  const std::string line = kPathArrow + "..." + path.substr(path.size() - 62);
  return plat::text_at(s, 7, work_row + 2, 74) == line;
}

// A directory whose DOS path is 126 characters: one more name does not fit.
std::string deep_dir(TempDrives& drives) {
  std::string host;
  std::string dos_path = "C:";
  for (int i = 0; i < 13; ++i) {
    host += host.empty() ? "DIRLEVEL" : "/DIRLEVEL";
    dos_path += "\\DIRLEVEL";
  }
  host += "/DEEPER";
  dos_path += "\\DEEPER";
  drives.dir('C', host);
  drives.file('C', host + "/LONGNAME.TXT", 1);
  EXPECT_EQ(dos_path.size(), 126u);
  return dos_path;
}

TEST(BrowserPaths, ParentRowOfADeepDirectoryStillLeadsUp) {
  TempDrives drives("C");
  const std::string deep = deep_dir(drives);
  ASSERT_TRUE(dos::change_dir(deep));
  const BrowseRun run = browse({key_for('|'), keys::kEnter, keys::kEscape});
  EXPECT_TRUE(shows_long_path_line(run.shots[0], 8, deep));
  EXPECT_TRUE(shows_long_path_line(run.shots[2], 8, deep.substr(0, deep.size() - 7)));
  EXPECT_EQ(dos::current_dir(2)->size(), deep.size() - 7 - 3);
  EXPECT_EQ(run.result, "");
}

TEST(BrowserPaths, FileWhosePathWouldPassTheLimitIsRefused) {
  TempDrives drives("C");
  const std::string deep = deep_dir(drives);
  ASSERT_TRUE(dos::change_dir(deep));
  const BrowseRun run = browse({keys::kEnter, keys::kEscape});
  EXPECT_EQ(run.after.bell_count(), 1);
  EXPECT_TRUE(shows_long_path_line(run.shots[1], 8, deep));  // listed again
  EXPECT_EQ(run.result, "");
}

// After an operation the next listing says what was done to which file,
// by its real name, until the first key.
TEST(BrowserScreen, DoneNoteShowsUntilTheFirstKey) {
  TempDrives drives("C");
  drives.file('C', "Invoice March 2024.pdf", 1);
  drives.file('C', "B.TXT", 1);
  {
    plat::HeadlessConsole console;
    console.device.push_text("x");
    console.device.push(keys::kEscape);
    // The alias of the invoice, as the browser lists it.
    std::vector<plat::Screen> shots;
    console.device.on_read([&shots](const plat::Screen& s) { shots.push_back(s); });
    dos::DirSearch search;
    ASSERT_TRUE(search.first("*.*", 0x10));
    std::string alias;
    do {
      if (std::string(search.entry().name) != "B.TXT") alias = search.entry().name;
    } while (search.next());
    textui::set_done_note("Encrypted", test_support::chosen_file("C:\\" + alias));
    textui::reset_cursor_state();
    EXPECT_EQ(textui::wrkfile(2, 1, 15, 1, 11, 3, 0), "");
    ASSERT_EQ(shots.size(), 2u);
    const std::string note = "Encrypted \xC4\xC4\x10 Invoice March 2024.pdf";
    EXPECT_EQ(plat::text_at(shots[0], 41, 7, static_cast<int>(note.size())), note);
    EXPECT_TRUE(plat::all_colours(shots[0], 41, 7, static_cast<int>(note.size()), 15, 1));
    EXPECT_TRUE(plat::blank_area(shots[1], 41, 7, 80, 7, 1));
  }
  // Shown once: the next browser says nothing.
  const BrowseRun again = browse({keys::kEscape});
  EXPECT_TRUE(plat::blank_area(again.shots[0], 41, 7, 80, 7, 1));
}

// A done note's detail (what a modern file's recovery data repaired) stands
// on the free row below it, and goes with it at the first key; every other
// cell is as the note alone leaves it.
TEST(BrowserScreen, DoneNoteDetailStandsOnTheFreeRowBelowIt) {
  TempDrives drives("C");
  drives.file('C', "B.TXT", 1);
  const auto shots_with = [](std::string_view detail) {
    plat::HeadlessConsole console;
    console.device.push_text("x");
    console.device.push(keys::kEscape);
    std::vector<plat::Screen> shots;
    console.device.on_read([&shots](const plat::Screen& s) { shots.push_back(s); });
    textui::set_done_note("Decoded", test_support::chosen_file("C:\\B.TXT"), detail);
    textui::reset_cursor_state();
    EXPECT_EQ(textui::wrkfile(2, 1, 15, 1, 11, 3, 0), "");
    return shots;
  };
  const std::vector<plat::Screen> alone = shots_with({});
  const std::string detail = "Repaired \xC4\xC4\x10 3 chunks";
  const std::vector<plat::Screen> noted = shots_with(detail);
  ASSERT_EQ(noted.size(), 2u);
  ASSERT_EQ(alone.size(), 2u);
  const int width = static_cast<int>(detail.size());
  EXPECT_EQ(plat::text_at(noted[0], 41, 8, width), detail);
  EXPECT_TRUE(plat::all_colours(noted[0], 41, 8, width, 15, 1));
  EXPECT_TRUE(plat::blank_area(alone[0], 41, 8, 80, 8, 1));
  EXPECT_TRUE(plat::blank_area(noted[1], 41, 8, 80, 8, 1));
  for (size_t k = 0; k < 2; ++k) {
    for (int row = 1; row <= 25; ++row) {
      if (row == 8 && k == 0) continue;
      EXPECT_EQ(plat::text_at(noted[k], 1, row, 80), plat::text_at(alone[k], 1, row, 80)) << k << " " << row;
    }
    EXPECT_EQ(plat::text_at(noted[k], 1, 8, 40), plat::text_at(alone[k], 1, 8, 40));
  }
}

// The format note stands on a row of its own right of the list, on every
// listing, and changes no other cell; an empty note shows nothing.
TEST(BrowserScreen, FormatNoteStandsOnAFreeRowAndChangesNothingElse) {
  TempDrives drives("C");
  for (int k = 0; k < 20; ++k) drives.file('C', "FILE" + std::to_string(k) + ".TXT", 1);  // a full list
  const BrowseRun plain = browse({keys::kDown, keys::kEscape});
  const std::string note = "Format \xC4\xC4\x10 modern";
  textui::set_format_note(note);
  const BrowseRun noted = browse({keys::kDown, keys::kEscape});
  textui::set_format_note("");
  ASSERT_EQ(noted.shots.size(), plain.shots.size());
  const int width = static_cast<int>(note.size());
  for (size_t k = 0; k < noted.shots.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(plat::text_at(noted.shots[k], 41, 9, width), note);
    EXPECT_TRUE(plat::all_colours(noted.shots[k], 41, 9, width, 15, 1));
    EXPECT_TRUE(plat::blank_area(plain.shots[k], 41, 9, 80, 9, 1));
    for (int row = 1; row <= 25; ++row) {
      if (row == 9) continue;
      EXPECT_EQ(plat::text_at(noted.shots[k], 1, row, 80), plat::text_at(plain.shots[k], 1, row, 80)) << row;
    }
    EXPECT_EQ(plat::text_at(noted.shots[k], 1, 9, 40), plat::text_at(plain.shots[k], 1, 9, 40));
  }
}

TEST(BrowserSort, OrdersByUnsignedBytes) {
  std::vector<std::string> texts = {"\\DOS",   "AB.TXT", "\x82X",  "ab",     "AB",   "\\..",
                                    "~TMP",    "_X",     "^Y",     "1ST",    "\\-D", "Z"};
  const std::vector<std::string> want = {"1ST", "AB",  "AB.TXT", "Z",  "\\-D", "\\..",
                                         "\\DOS", "^Y", "_X",     "ab", "~TMP", "\x82X"};
  std::vector<char*> ptr;
  for (std::string& t : texts) ptr.push_back(t.data());
  textui::sort(ptr.data(), static_cast<int>(ptr.size()));
  EXPECT_EQ(std::vector<std::string>(ptr.begin(), ptr.end()), want);
}

TEST(BrowserSort, AgreesWithAPlainSortOnShuffledListsOfEverySize) {
  test_support::Random random(7);
  for (int n = 0; n <= 40; ++n) {
    std::vector<std::string> texts;
    for (int i = 0; i < n; ++i) texts.push_back(std::to_string(random() % 50) + "\xE9" + char('a' + i % 3));
    std::vector<char*> ptr;
    for (std::string& t : texts) ptr.push_back(t.data());
    textui::sort(ptr.data(), n);
    std::vector<std::string> got(ptr.begin(), ptr.end());
    std::vector<std::string> want(texts);
    std::sort(want.begin(), want.end(), [](const std::string& a, const std::string& b) {
      return std::strcmp(a.c_str(), b.c_str()) < 0;
    });
    EXPECT_EQ(got, want) << n;
  }
}

}  // namespace

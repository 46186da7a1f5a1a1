// The active console and the headless device: installing and restoring,
// key reads (whole key codes and the character read), presents, the read
// hook, running out of scripted keys, and the shared screen readers.
#include "platform/console.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "platform/keycodes.h"
#include "tests/support/headless.h"

namespace plat {
namespace {

// Drives the con:: functions against a HeadlessConsole, whose device holds scripted keys, and
// reads the result back from its Screen. A key read presents the screen, runs the hook and then
// takes a key, or throws when the script has run out. Each test but this one declares its own
// console, which is the active one until its scope ends; this one needs that none is installed,
// and its calls abort in child processes.
TEST(ConsoleDeathTest, UseWithNoConsoleInstalledAbortsLoudly) {
  EXPECT_DEATH(con::put('x'), "no console installed");
  EXPECT_DEATH((void)con::read_key(), "no console installed");
  EXPECT_DEATH((void)screen(), "no console installed");
}

TEST(ConsoleScope, InstallsFreshScreenAndRestoresThePreviousConsole) {
  HeadlessConsole outer;
  outer.device.push('o');
  con::set_window(1, 3, 80, 23);
  // The window's top left corner is column 1, row 3 of the screen, so the character lands in cell
  // (1, 3), which the inner console must show blank.
  con::put('A');
  {
    HeadlessConsole inner;
    inner.device.push('i');
    EXPECT_EQ(screen().window(), (Window{1, 1, 80, 25}));
    EXPECT_EQ(screen().cell(1, 3).ch, ' ');
    EXPECT_EQ(con::read_key(), 'i');
  }
  EXPECT_EQ(screen().cell(1, 3).ch, 'A');
  EXPECT_EQ(screen().window(), (Window{1, 3, 80, 23}));
  EXPECT_EQ(con::read_key(), 'o');
  // The key read inside the inner scope came from the inner device and is not counted here.
  EXPECT_EQ(outer.device.reads(), 1);
}

TEST(ConsoleServices, DrawThroughTheActiveScreenWithWindowRelativePositions) {
  HeadlessConsole console;
  con::set_window(5, 5, 75, 20);
  con::set_text_color(15);
  con::set_background(1);
  // Positions count from 1 inside the window, so column 3, row 2 of a window at (5, 5) is screen
  // column 5 + 3 - 1 = 7, row 5 + 2 - 1 = 6. The line break in the text below returns to the
  // window's left edge, which puts the tildes at column 5, row 7.
  con::move_to(3, 2);
  EXPECT_EQ(con::where_x(), 3);
  EXPECT_EQ(con::where_y(), 2);
  con::print("N O T E:\r\n%s", "~~");
  con::bell();
  EXPECT_EQ(text_at(console.screen(), 7, 6, 8), "N O T E:");
  EXPECT_EQ(text_at(console.screen(), 5, 7, 2), "~~");
  EXPECT_TRUE(all_colours(console.screen(), 7, 6, 8, 15, 1));
  EXPECT_EQ(console.screen().bell_count(), 1);
  con::set_cursor_shape(0x20, 0);
  EXPECT_FALSE(console.screen().cursor_visible());
  con::clear();
  // Clearing fills the window with the current background, so the blanks have colour 1 and not 0.
  EXPECT_TRUE(blank_area(console.screen(), 5, 5, 75, 20, 1));
}

TEST(KeyReads, ReadKeyReturnsWholeKeyCodesInOrder) {
  HeadlessConsole console;
  console.device.push({keys::kF10, keys::key_for_char('A'), keys::kEscape});
  EXPECT_EQ(con::read_key(), 0x4400);
  // The scan code is in the high byte and the character in the low one: 0x1E and 0x41 for 'A'. F10
  // has no character, so its low byte is 0.
  EXPECT_EQ(con::read_key(), 0x1E41);
  EXPECT_EQ(con::read_key(), 0x011B);
}

TEST(KeyReads, ReadCharGivesCharacterOrZeroThenScanCode) {
  HeadlessConsole console;
  console.device.push({keys::key_for_char('q'), keys::kUp, keys::kEscape});
  EXPECT_EQ(con::read_char(), 'q');
  EXPECT_EQ(con::read_char(), 0);
  EXPECT_TRUE(con::key_waiting());  // the scan code is still to come
  EXPECT_EQ(con::read_char(), 0x48);
  EXPECT_EQ(con::read_char(), 27);
  EXPECT_FALSE(con::key_waiting());
  // Four character reads took three keys from the device, because the second half of the Up key
  // was held back from the read before it.
  EXPECT_EQ(console.device.reads(), 3);
}

TEST(KeyReads, KeyWaitingFollowsTheQueueWithoutTakingKeys) {
  HeadlessConsole console;
  EXPECT_FALSE(con::key_waiting());
  console.device.push(keys::kEnter);
  EXPECT_TRUE(con::key_waiting());
  EXPECT_TRUE(con::key_waiting());
  EXPECT_EQ(console.device.keys_left(), 1u);
  EXPECT_EQ(con::read_key(), keys::kEnter);
  EXPECT_FALSE(con::key_waiting());
}

TEST(KeyReads, RunningOutOfKeysThrowsInsteadOfBlocking) {
  HeadlessConsole console;
  console.device.push('x');
  EXPECT_EQ(con::read_key(), 'x');
  EXPECT_THROW((void)con::read_key(), KeysExhausted);
  EXPECT_THROW((void)con::read_char(), std::runtime_error);
}

TEST(KeyReads, PushTextQueuesTheKeysThatTypeEachByte) {
  HeadlessConsole console;
  // The escape byte stands last because a hex escape in a literal takes in every hex digit that
  // follows it.
  console.device.push_text("aZ1\r\x1b");
  std::vector<uint16_t> read;
  while (con::key_waiting()) read.push_back(con::read_key());
  EXPECT_EQ(read, (std::vector<uint16_t>{0x1E61, 0x2C5A, 0x0231, keys::kEnter, keys::kEscape}));
}

TEST(Presents, EveryKeyReadPresentsFirstAndFlushPresents) {
  HeadlessConsole console;
  console.device.push({'a', 'b'});
  EXPECT_EQ(console.device.presents(), 0);
  con::flush();
  EXPECT_EQ(console.device.presents(), 1);
  (void)con::read_key();
  (void)con::read_char();
  // One present from the flush and one from each of the two reads.
  EXPECT_EQ(console.device.presents(), 3);
}

TEST(Presents, HookSeesTheScreenAsItIsAtEachRead) {
  HeadlessConsole console;
  std::vector<std::string> seen;
  console.device.on_read([&](const Screen& s) { seen.push_back(text_at(s, 1, 1, 3)); });
  console.device.push({'1', '2'});
  con::write("ab");
  (void)con::read_key();
  con::write("c");
  (void)con::read_key();
  EXPECT_THROW((void)con::read_key(), KeysExhausted);
  // The third entry comes from the read that threw: the hook runs before the empty queue is
  // noticed.
  EXPECT_EQ(seen, (std::vector<std::string>{"ab ", "abc", "abc"}));
}

TEST(ScreenReaders, FindTextTrimmedRowAndDump) {
  HeadlessConsole console;
  con::move_to(12, 24);
  con::write("[Esc] quit ");
  const Screen& s = console.screen();
  // The text starts at column 12 and "[Esc] " is six characters long, so the word begins at column
  // 18.
  EXPECT_EQ(find_text(s, "quit"), (CellPos{18, 24}));
  EXPECT_EQ(find_text(s, "absent"), std::nullopt);
  EXPECT_EQ(trimmed_row(s, 24), std::string(11, ' ') + "[Esc] quit");
  EXPECT_EQ(trimmed_row(s, 1), "");
  const std::string all = dump(s);
  // Each of the 25 rows takes 81 characters, one more than its 80 cells. Row 24, column 12 is
  // therefore at offset 23 * 81 + 11 = 1874.
  EXPECT_EQ(all.size(), 25u * 81u);
  EXPECT_EQ(all.substr(23 * 81 + 11, 10), "[Esc] quit");
  EXPECT_FALSE(all_chars(s, 12, 24, 2, '['));
  EXPECT_FALSE(blank_area(s, 1, 24, 80, 24, 0));
  EXPECT_TRUE(blank_area(s, 1, 1, 80, 23, 0));
}

}  // namespace
}  // namespace plat

// The empty-disk and change-drive prompts on test drives: their boxes, the
// one-letter answer, the drive change with its bell, the colours left.
#include "textui/drives.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/keycodes.h"
#include "tests/support/headless.h"
#include "tests/support/temp_drives.h"
#include "textui/frame.h"

namespace {

namespace keys = plat::keys;

// Runs the two drive prompts on a headless console with temporary drives C and D, then checks the
// drive, bell, colours and boxes they leave. run_prompt queues a key script, calls one prompt and
// returns a screen copy from the first key read, another from after the return, and the current
// drive and colours; the tests compare that record with expected values. A script must hold
// exactly the keys the prompt reads, because run_prompt expects an empty queue. Drives count from
// 0 for A, so a refused or cancelled answer leaves 2 and D gives 3.
enum class Prompt { blank, cgdrv };

// Holds copies because the console and the drives are locals of run_prompt and end with it. -1 is
// no drive number, so an unset drive can match no case.
struct PromptRun {
  plat::Screen at_first_key;  // the prompt as the user sees it
  plat::Screen after;
  int drive = -1;
  int fg = 0, bg = 0;
};

PromptRun run_prompt(Prompt which, const std::vector<uint16_t>& script) {
  test_support::TempDrives drives("CD");
  plat::HeadlessConsole console;
  // curoff acts only when curs is not yet 0, so a 0 left by an earlier run would make it skip this
  // new console.
  textui::reset_cursor_state();
  textui::curoff();
  con::set_window(1, 3, 80, 23);
  con::set_background(1);
  con::clear();
  for (uint16_t k : script) console.device.push(k);
  PromptRun run;
  bool first = true;
  console.device.on_read([&](const plat::Screen& s) {
    // The hook runs at each key read; later screens would already show the typed letter, so the
    // first one is kept.
    if (first) run.at_first_key = s;
    first = false;
  });
  which == Prompt::blank ? textui::blank() : textui::cgdrv();
  EXPECT_EQ(console.device.keys_left(), 0u);
  run.after = console.screen();
  run.drive = dos::current_drive();
  run.fg = console.screen().text_color();
  run.bg = console.screen().background();
  return run;
}

uint16_t key_for(char c) { return keys::key_for_char(static_cast<uint8_t>(c)); }

TEST(DrivePrompts, AnswerSelectsTheDriveOrRingsTheBell) {
  struct Case {
    const char* what;
    std::vector<uint16_t> script;
    int drive;  // 0 = A
    int bells;
  };
  const std::vector<Case> cases = {
      {"lower-case d selects D", {key_for('d'), keys::kEnter}, 3, 0},
      {"capital D selects D", {key_for('D'), keys::kEnter}, 3, 0},
      {"the digit 1 is refused", {key_for('1'), keys::kEnter}, 2, 1},
      {"the bracket [ is refused", {key_for('['), keys::kEnter}, 2, 1},
      {"an empty answer is refused", {keys::kEnter}, 2, 1},
      {"a drive that is not mapped is refused", {key_for('q'), keys::kEnter}, 2, 1},
      {"a high byte folds to no drive", {keys::key_for_char(0xE4), keys::kEnter}, 2, 1},
      {"Esc changes nothing and rings nothing", {key_for('d'), keys::kEscape}, 2, 0},
      {"only one letter is taken", {key_for('d'), key_for('c'), keys::kEnter}, 3, 0},
  };
  for (Prompt which : {Prompt::blank, Prompt::cgdrv}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(which == Prompt::blank ? "blank: " : "cgdrv: ") + c.what);
      // Each case gets new drives and a new console, so neither the selected drive nor the bell
      // count carries over.
      const PromptRun run = run_prompt(which, c.script);
      EXPECT_EQ(run.drive, c.drive);
      EXPECT_EQ(run.after.bell_count(), c.bells);
      EXPECT_FALSE(run.after.cursor_visible());
      EXPECT_EQ(textui::curs, 0);
    }
  }
}

TEST(DrivePrompts, EmptyDiskBoxTextsAndColours) {
  const PromptRun run = run_prompt(Prompt::blank, {key_for('d'), keys::kEnter});
  const plat::Screen& s = run.at_first_key;
  // box(10, 16, 40, 76, 2) in the work area: screen rows 12-18.
  EXPECT_EQ(s.cell(40, 10 + 2).ch, 0xDA);
  EXPECT_EQ(s.cell(76, 10 + 2).ch, 0xBF);
  EXPECT_EQ(s.cell(40, 16 + 2).ch, 0xC0);
  EXPECT_EQ(s.cell(76, 16 + 2).ch, 0xD9);
  EXPECT_TRUE(plat::all_colours(s, 40, 12, 37, 11, 3));
  // The shadow sits one column right of the frame and one row below it: column 77 from row 13 on,
  // and row 19 from column 41 to 77, which is 37 cells.
  EXPECT_TRUE(plat::all_chars(s, 77, 13, 1, 0xDB));
  EXPECT_TRUE(plat::all_chars(s, 41, 19, 37, 0xDB));
  EXPECT_EQ(plat::text_at(s, 42, 12 + 2, 14), "Disk is empty.");
  EXPECT_EQ(plat::text_at(s, 42, 14 + 2, 28), "Enter the new drive letter: ");
  EXPECT_TRUE(plat::all_colours(s, 42, 14 + 2, 28, 15, 3));
  EXPECT_TRUE(plat::blank_area(s, 41, 11 + 2, 75, 11 + 2, 3));
  EXPECT_TRUE(plat::blank_area(s, 41, 15 + 2, 75, 15 + 2, 3));
  // The answer is typed behind the prompt, with the cursor shown.
  EXPECT_TRUE(s.cursor_visible());
  // The 28-character prompt, its trailing blank included, fills columns 42 to 69, so typing starts
  // at 70.
  EXPECT_EQ(s.cursor_col(), 70);
  EXPECT_EQ(s.cursor_row(), 14 + 2);
  EXPECT_EQ(run.after.cell(70, 16).ch, 'd');
  EXPECT_EQ(run.after.cell(70, 16).fg(), 15);
  // The box stays; white on cyan is left current.
  EXPECT_EQ(plat::text_at(run.after, 42, 14, 14), "Disk is empty.");
  EXPECT_EQ(run.fg, 15);
  EXPECT_EQ(run.bg, 3);
}

TEST(DrivePrompts, ChangeDriveBoxTextsAndColours) {
  // An accepted, a cancelled and a refused answer, since the colours left behind must not depend
  // on the outcome.
  for (const std::vector<uint16_t>& script :
       {std::vector<uint16_t>{key_for('d'), keys::kEnter}, std::vector<uint16_t>{keys::kEscape},
        std::vector<uint16_t>{key_for('1'), keys::kEnter}}) {
    const PromptRun run = run_prompt(Prompt::cgdrv, script);
    const plat::Screen& s = run.at_first_key;
    // box(11, 15, 40, 75, 2): screen rows 13-17.
    EXPECT_EQ(s.cell(40, 13).ch, 0xDA);
    EXPECT_EQ(s.cell(75, 13).ch, 0xBF);
    EXPECT_EQ(s.cell(40, 17).ch, 0xC0);
    EXPECT_EQ(s.cell(75, 17).ch, 0xD9);
    EXPECT_TRUE(plat::all_chars(s, 76, 14, 1, 0xDB));
    EXPECT_TRUE(plat::all_chars(s, 41, 18, 36, 0xDB));
    EXPECT_TRUE(plat::blank_area(s, 41, 14, 74, 14, 3));
    EXPECT_TRUE(plat::blank_area(s, 41, 16, 74, 16, 3));
    EXPECT_EQ(plat::text_at(s, 42, 15, 28), "Enter the new drive letter: ");
    EXPECT_TRUE(plat::all_colours(s, 42, 15, 28, 15, 3));
    EXPECT_FALSE(plat::find_text(s, "Disk is empty.").has_value());
    EXPECT_EQ(s.cursor_col(), 70);
    EXPECT_EQ(s.cursor_row(), 15);
    // Whatever happened, light grey on black is left current.
    EXPECT_EQ(run.fg, 7);
    EXPECT_EQ(run.bg, 0);
  }
}

}  // namespace

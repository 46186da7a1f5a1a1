// The empty-disk and change-drive prompts: a boxed question, a one-letter
// edit, and the selection of the typed letter's drive.
#include "textui/drives.h"

#include <array>
#include <string>

#include "platform/console.h"
#include "platform/dos.h"
#include "textui/edit.h"
#include "textui/frame.h"

namespace textui {
namespace {

constexpr int kFrameColour = 11;   // light cyan
constexpr int kBoxBackground = 3;  // cyan
constexpr int kPromptColour = 15;  // white
constexpr int kAnswerBytes = 10;
constexpr const char* kDrivePrompt = "Enter the new drive letter: ";

// Draws a prompt box from column 40 to `right` on rows top to bottom, light
// cyan on cyan with its shadow, blanks its inside and leaves white current
// for the prompt's text.
void prompt_box(int top, int bottom, int right) {
  con::set_text_color(kFrameColour);
  con::set_background(kBoxBackground);
  box(top, bottom, 40, right, 2);
  for (int row = top + 1; row <= bottom - 1; ++row) {
    con::move_to(41, row);
    con::write(std::string(static_cast<size_t>(right - 41), ' '));
  }
  con::set_text_color(kPromptColour);
}

// Makes the drive of the typed byte current: lower-case letters count as
// capitals, A is drive 1. Rings the bell when the current drive afterwards
// is not the one asked for, which select_drive reports (an empty answer
// gives byte 0 and is refused too).
void change_drive(unsigned char letter) {
  if (letter > 0x60) letter = static_cast<unsigned char>(letter - 0x20);
  const int x = letter - 0x40;
  const bool exists = x >= 1 && x <= 26;
  if (!exists || !dos::select_drive(x - 1).ok()) con::bell();
}

// Lets the user type one character at the cursor and changes the drive
// when Enter ended the input.
void ask_drive() {
  std::array<unsigned char, kAnswerBytes> stuff{};
  curon();
  const int x = edit(5, 1, stuff.data());
  curoff();
  if (x == kEditEnter) change_drive(stuff[0]);
}

}  // namespace

void blank() {
  prompt_box(10, 16, 76);
  con::move_to(42, 12);
  con::write("Disk is empty.");
  con::move_to(42, 14);
  con::write(kDrivePrompt);
  ask_drive();
}

void cgdrv() {
  prompt_box(11, 15, 75);
  con::move_to(42, 13);
  con::write(kDrivePrompt);
  ask_drive();
  con::set_text_color(7);
  con::set_background(0);
}

}  // namespace textui

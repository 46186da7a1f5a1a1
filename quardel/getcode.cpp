// The code entry screen: its drawing and the loop that insists on exactly
// five characters.
#include "quardel/getcode.h"

#include <algorithm>
#include <string.h>  // explicit_bzero

#include "platform/console.h"
#include "textui/edit.h"
#include "textui/frame.h"
#include "textui/names.h"

namespace quardel {
namespace {

constexpr int kCodeLength = 5;
constexpr int kFieldCol = 57;  // work-area column where the field begins
constexpr int kFieldRow = 13;
constexpr int kHeadingCol = 10;
constexpr int kBoxRight = 75;  // work-area column of the code box's right side

void draw_code_screen(int flag, const plat::ChosenFile& fname) {
  con::set_window(1, 1, 80, 25);
  con::clear();
  textui::showscrn(3);
  con::set_window(1, 3, 80, 23);
  con::set_background(1);
  con::clear();
  con::set_window(5, 10, 75, 17);
  con::set_background(3);
  con::clear();
  con::set_window(1, 3, 80, 23);
  textui::box(8, 16, 5, kBoxRight, 2);
  con::set_text_color(4);
  con::move_to(kHeadingCol, 11);
  // A path too long for the box is cut from the left, so that the heading
  // ends at the box's inner edge; an alias gets the real name on the row
  // below, inside the box.
  const char* label = flag == 2 ? "DECODE the file --> " : "ENCRYPT the file --> ";
  con::write(textui::path_line(label, fname.shown, kHeadingCol, kBoxRight - 1));
  if (fname.alias) textui::name_row(kHeadingCol, 12, fname.real_name, kBoxRight);
  textui::curon();
  con::set_text_color(15);
  con::move_to(10, 13);
  con::write("The encryption code must be 5 characters long: ");
}

// The length of the zero-terminated text in `code`, at most its size.
long code_length(std::span<const unsigned char, kCodeBufferSize> code) {
  return std::find(code.begin(), code.end(), 0) - code.begin();
}

// Rings the bell, blanks the field on screen and empties the code buffer,
// leaving the cursor at the field's first column.
void refuse_code(CodeBuffer code) {
  con::bell();
  con::move_to(kFieldCol, kFieldRow);
  con::write("      ");
  explicit_bzero(code.data(), code.size());
  con::move_to(kFieldCol, kFieldRow);
}

}  // namespace

int getcode(int flag, CodeBuffer code, const plat::ChosenFile& fname) {
  draw_code_screen(flag, fname);
  explicit_bzero(code.data(), code.size());
  for (;;) {
    if (textui::edit(5, kCodeLength, code.data()) == textui::kEditEscape) return 4;
    if (code_length(code) == kCodeLength) return flag;
    refuse_code(code);
  }
}

}  // namespace quardel

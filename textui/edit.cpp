// The single-line editor: draws the caller's text at the cursor and edits it
// in place, key by key, redrawing only the cells a change touches.
#include "textui/edit.h"

#include <cstring>

#include "platform/console.h"
#include "platform/keycodes.h"
#include "textui/frame.h"

namespace textui {
namespace {

namespace keys = plat::keys;

// The longest text the editor handles; a larger limit is taken as this one.
constexpr int kMaxText = 44;
// Not a result: the key loop goes on.
constexpr int kGoOn = 0;

// One edit's state: the field's first column r and row y, the cursor column
// x, the length q, the limit lm, the mode ins (1 insert, 0 overwrite) and fg.
struct Field {
  unsigned char* text;
  int r, y, x, q, lm, ins, fg;
  [[nodiscard]] int point() const { return x - r; }          // insertion index
  [[nodiscard]] bool inside() const { return x < r + q; }    // before the end
};

// Writes text[from..q) at the cursor, then one blank when `erase` is set
// (the cell of a character that a deletion freed).
void redraw_tail(const Field& f, int from, bool erase) {
  for (int i = from; i < f.q; ++i) con::put(f.text[i]);
  if (erase) con::put(' ');
}

// Removes the character at index i, closing the gap.
void remove_at(Field& f, int i) {
  std::memmove(f.text + i, f.text + i + 1, static_cast<size_t>(f.q - i));
  --f.q;
}

void backspace(Field& f) {
  if (f.x == f.r) return;
  if (f.inside()) {
    remove_at(f, f.point() - 1);
    --f.x;
    con::move_to(f.x, f.y);
    redraw_tail(f, f.point(), true);
  } else {
    con::put(8);
    con::put(' ');
    con::put(8);
    remove_at(f, f.q - 1);
    --f.x;
  }
}

void delete_key(Field& f) {
  if (!f.inside()) return;
  remove_at(f, f.point());
  redraw_tail(f, f.point(), true);
}

// Takes kbd as a character: inserted, overwritten or appended by the mode
// and the cursor; a character that would pass the limit is dropped.
void take_character(Field& f, unsigned char kbd) {
  const int i = f.point();
  if (f.inside() && f.ins == 0) {
    f.text[i] = kbd;
    con::put(kbd);
    ++f.x;
    return;
  }
  if (f.q >= f.lm) return;
  std::memmove(f.text + i + 1, f.text + i, static_cast<size_t>(f.q - i + 1));
  f.text[i] = kbd;
  ++f.q;
  ++f.x;
  redraw_tail(f, i, false);
}

// The character keys; returns the result when the key ends the edit.
int character_key(Field& f, unsigned char kbd) {
  switch (kbd) {
    case keys::char_of(keys::kEscape): return kEditEscape;
    case keys::char_of(keys::kEnter): return kEditEnter;
    case keys::char_of(keys::kBackspace): backspace(f); return kGoOn;
    default: take_character(f, kbd); return kGoOn;
  }
}

// The extended keys, by scan code; returns the result when one ends the edit.
int extended_key(Field& f, unsigned char kbd) {
  switch (kbd) {
    case keys::scan_of(keys::kF10): return f.fg < 5 ? kEditF10 : kGoOn;
    case keys::scan_of(keys::kHome): f.x = f.r; return kGoOn;
    case keys::scan_of(keys::kUp): return f.fg < 5 ? kEditUp : kGoOn;
    case keys::scan_of(keys::kLeft): if (f.x > f.r) --f.x; return kGoOn;
    case keys::scan_of(keys::kRight): if (f.inside()) ++f.x; return kGoOn;
    case keys::scan_of(keys::kEnd): f.x = f.r + f.q; return kGoOn;
    case keys::scan_of(keys::kDown): return f.fg < 5 ? kEditEnter : kGoOn;
    case keys::scan_of(keys::kInsert): f.ins = f.ins == 1 ? 0 : 1; return kGoOn;
    case keys::scan_of(keys::kDelete): delete_key(f); return kGoOn;
    default: return kGoOn;
  }
}

int clamp_column(int x, int low, int high) {
  if (x < low) return low;
  return x > high ? high : x;
}

}  // namespace

int edit(int fg, int lm, unsigned char* text) {
  Field f{text, con::where_x(), 0, 0, 0, lm < kMaxText ? lm : kMaxText, 1, fg};
  f.q = static_cast<int>(std::strlen(reinterpret_cast<const char*>(text)));
  for (int i = 0; i < f.q; ++i) con::put(text[i]);
  // The cursor stands after the text; a text that wrapped or held control
  // codes could leave it elsewhere, so keep the insertion point inside it.
  f.x = clamp_column(con::where_x(), f.r, f.r + f.q);
  f.y = con::where_y();

  int result = kGoOn;
  while (result == kGoOn) {
    con::move_to(f.x, f.y);
    scan sc{static_cast<uint16_t>(getkey())};
    if (sc.character() == 0) {
      result = extended_key(f, sc.scancode());
    } else {
      result = character_key(f, sc.character());
    }
  }
  return result;
}

}  // namespace textui

// The headless console device and the screen readers that tests share.
#include "tests/support/headless.h"

#include "platform/keycodes.h"

namespace plat {

// Stands in for the console in tests and reads back what a program drew. Keys reach read_key() by
// two ways: the scripted queue, and keys typed during work, which wait in typed_ until
// key_waiting() has been called often enough to move them to arrived_. The readers further down
// keep no state and look only at the Screen they are given.
void HeadlessDevice::push_text(std::string_view text) {
  for (char c : text) push(keys::key_for_char(static_cast<uint8_t>(c)));
}

void HeadlessDevice::type_during_work(std::initializer_list<uint16_t> keys, int after_polls) {
  // The stamp is relative to the polls made so far: with polls_ at 5 and after_polls 2 it is 7, so
  // two calls pass and the third sees the key.
  for (uint16_t key : keys) typed_.push_back({polls_ + after_polls, key});
}

bool HeadlessDevice::key_waiting() {
  while (!typed_.empty() && typed_.front().arrives_at_poll <= polls_) {
    arrived_.push_back(typed_.front().key);
    typed_.pop_front();
  }
  // Counted after the comparison, so that a key queued with after_polls 0 arrives at the very next
  // call.
  ++polls_;
  return !arrived_.empty() || (script_typed_ahead_ && !keys_.empty());
}

uint16_t HeadlessDevice::read_key(const Screen& screen) {
  present(screen);
  ++reads_;
  // Runs before the queues are looked at, so a hook can still push the key that this read takes.
  if (hook_) hook_(screen);
  if (!arrived_.empty()) {
    const uint16_t key = arrived_.front();
    arrived_.pop_front();
    return key;
  }
  if (keys_.empty()) throw KeysExhausted();
  const uint16_t key = keys_.front();
  keys_.pop_front();
  return key;
}

std::string text_at(const Screen& s, int col, int row, int len) {
  std::string text;
  for (int i = 0; i < len; ++i) text.push_back(static_cast<char>(s.cell(col + i, row).ch));
  return text;
}

std::string trimmed_row(const Screen& s, int row) {
  std::string text = s.row_text(row);
  // On a blank row the search gives npos, and npos + 1 wraps to 0, which erases the whole row.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

bool all_chars(const Screen& s, int col, int row, int len, uint8_t ch) {
  for (int i = 0; i < len; ++i) {
    if (s.cell(col + i, row).ch != ch) return false;
  }
  return true;
}

bool all_colours(const Screen& s, int col, int row, int len, int fg, int bg) {
  for (int i = 0; i < len; ++i) {
    const Cell c = s.cell(col + i, row);
    if (c.fg() != fg || c.bg() != bg) return false;
  }
  return true;
}

bool blank_area(const Screen& s, int left, int top, int right, int bottom, int bg) {
  for (int row = top; row <= bottom; ++row) {
    for (int col = left; col <= right; ++col) {
      const Cell c = s.cell(col, row);
      if (c.ch != ' ' || c.bg() != bg) return false;
    }
  }
  return true;
}

std::optional<CellPos> find_text(const Screen& s, std::string_view text) {
  for (int row = 1; row <= kScreenRows; ++row) {
    const size_t at = s.row_text(row).find(text);
    if (at != std::string::npos) return CellPos{static_cast<int>(at) + 1, row};
  }
  return std::nullopt;
}

std::string dump(const Screen& s) {
  std::string text;
  for (int row = 1; row <= kScreenRows; ++row) text += s.row_text(row) + '\n';
  return text;
}

}  // namespace plat

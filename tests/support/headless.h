// The headless console device for tests: a scripted key queue, a hook that
// sees the screen at every key read, and helpers that read cells back.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "platform/console.h"
#include "platform/screen.h"

namespace plat {

// Thrown by a key read when the script has no keys left, so a test that
// expects fewer keys than the code reads fails instead of hanging.
struct KeysExhausted : std::runtime_error {
  KeysExhausted() : std::runtime_error("headless console: scripted keys exhausted") {}
};

class HeadlessDevice : public Device {
 public:
  // Called at every key read, after the present and before the key is taken,
  // with the screen as it is then.
  using ReadHook = std::function<void(const Screen&)>;

  void push(uint16_t key) { keys_.push_back(key); }
  void push(std::initializer_list<uint16_t> keys) { keys_.insert(keys_.end(), keys); }
  // Queues the key that types each byte of `text` (keys::key_for_char).
  void push_text(std::string_view text);
  void on_read(ReadHook hook) { hook_ = std::move(hook); }
  // Keys typed while the program works between key reads: they arrive at
  // the call of key_waiting() after the next `after_polls` ones (which
  // report none of them), and from then on read_key() takes them before the
  // scripted keys. A program that never asks never sees them arrive.
  void type_during_work(std::initializer_list<uint16_t> keys, int after_polls = 0);
  // With false, the scripted keys are typed only when the program waits in a
  // key read, as a user answers each screen: key_waiting() sees only keys
  // typed during work. True (typed ahead) is the default.
  void set_script_typed_ahead(bool on) { script_typed_ahead_ = on; }

  // Scripted keys and keys typed during work not yet taken.
  [[nodiscard]] size_t keys_left() const { return keys_.size() + typed_.size() + arrived_.size(); }
  [[nodiscard]] int reads() const { return reads_; }        // key reads attempted
  [[nodiscard]] int polls() const { return polls_; }        // key_waiting() calls
  [[nodiscard]] int presents() const { return presents_; }  // presents, reads included

  // Presents, runs the hook, then takes the next key or throws KeysExhausted.
  uint16_t read_key(const Screen& screen) override;
  bool key_waiting() override;
  void present(const Screen&) override { ++presents_; }

 private:
  struct TypedKey {
    int arrives_at_poll;
    uint16_t key;
  };
  std::deque<uint16_t> keys_;
  std::deque<TypedKey> typed_;   // typed, not yet arrived
  std::deque<uint16_t> arrived_;
  bool script_typed_ahead_ = true;
  int polls_ = 0;
  ReadHook hook_;
  int reads_ = 0;
  int presents_ = 0;
};

// A headless device installed as the active console for this object's life.
struct HeadlessConsole {
  HeadlessDevice device;
  ConsoleScope scope{device};
  [[nodiscard]] Screen& screen() const { return plat::screen(); }
};

// Readers for cell-by-cell checks, in screen coordinates from 1. A span runs
// `len` cells rightwards from (col, row) and must stay on that row.
[[nodiscard]] std::string text_at(const Screen& s, int col, int row, int len);
// Row `row` without its trailing blanks.
[[nodiscard]] std::string trimmed_row(const Screen& s, int row);
[[nodiscard]] bool all_chars(const Screen& s, int col, int row, int len, uint8_t ch);
[[nodiscard]] bool all_colours(const Screen& s, int col, int row, int len, int fg, int bg);
// Every cell of the rectangle is a blank with background `bg`.
[[nodiscard]] bool blank_area(const Screen& s, int left, int top, int right, int bottom, int bg);
// Where `text` first appears, scanning rows top to bottom: {col, row}.
struct CellPos {
  int col, row;
  bool operator==(const CellPos&) const = default;
};
[[nodiscard]] std::optional<CellPos> find_text(const Screen& s, std::string_view text);
// The 25 rows, one per line, for failure messages.
[[nodiscard]] std::string dump(const Screen& s);

}  // namespace plat

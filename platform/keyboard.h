// The keyboard decoder: bytes from a terminal in, PC key codes out (high byte
// the scan code, low byte the character, 0 for extended keys), characters
// read in the locale's character set.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>

namespace plat {

// How long a lone Esc waits for the rest of an escape sequence when ESCDELAY
// does not say: long enough for the bytes of one key to arrive split over a
// slow remote link, short enough that Esc still feels immediate.
inline constexpr int kDefaultEscapeDelayMs = 200;

// The escape delay that the ESCDELAY variable's text asks for, in
// milliseconds as curses programs read it (0-10000); the default when the
// text is missing, empty or anything but such a number.
[[nodiscard]] int escape_delay_ms(const char* escdelay);

// What a byte of 0x80 or above is in the terminal's character set: the
// Unicode character of each byte for a single-byte set, or UTF-8.
struct Charset {
  bool utf8 = true;
  // For a single-byte set: the character of each byte, 0 where the byte is
  // no character of the set.
  std::array<char32_t, 256> single_byte{};
};

// The character set of the locale in effect (LC_CTYPE, as setlocale left
// it): UTF-8, or the character of each byte of a single-byte set.
[[nodiscard]] Charset locale_charset();

// A pure state machine. It understands the escape sequences of xterm,
// tmux/screen, rxvt and the Linux console for F1-F12, the cursor keys, Home,
// End, Page Up/Down, Insert and Delete (with modifiers, as the PC reports
// Shift, Ctrl and Alt with them); Esc then a key within the timeout is Alt
// with that key; UTF-8 characters become their code-page-437 byte (scan code
// 0); a character without such a byte is refused (counted, for the bell).
// Unknown sequences are swallowed whole. Only CR (13) is Enter; LF (10) is
// Ctrl+J.
class KeyDecoder {
 public:
  // Decodes characters in `charset` from now on (UTF-8 until told).
  void use_charset(const Charset& charset) { charset_ = charset; }
  // Feeds bytes as they arrive; keys they complete are queued.
  void feed(std::span<const uint8_t> bytes);
  void feed(uint8_t byte);
  // The escape timeout passed with no further byte: a held Esc becomes the
  // Escape key (Esc with '[' or 'O' becomes Alt with it) and anything else
  // held is dropped.
  void timeout();
  // Whether bytes are held waiting for the rest of a sequence; the caller
  // then waits at most the escape delay for more before calling timeout().
  [[nodiscard]] bool pending() const { return state_ != State::kGround; }
  // The oldest decoded key, taken out of the queue, or nothing.
  [[nodiscard]] std::optional<uint16_t> next_key();
  [[nodiscard]] bool has_key() const { return !keys_.empty(); }
  // Drops every queued key, keeping one `key` when it was among them.
  void discard_all_but(uint16_t key);
  // How many typed characters had no code-page-437 byte since the last call.
  [[nodiscard]] int take_refused() {
    const int refused = refused_;
    refused_ = 0;
    return refused;
  }

 private:
  enum class State { kGround, kEscape, kCsi, kSs3, kLinuxFunction, kUtf8 };

  void feed_ground(uint8_t byte);
  void feed_escape(uint8_t byte);
  void feed_csi(uint8_t byte);
  void feed_ss3(uint8_t byte);
  void feed_linux_function(uint8_t byte);
  void feed_utf8(uint8_t byte);
  void start_utf8(uint8_t lead);
  void take_character(char32_t code_point);
  void finish_sequence(char final_byte);
  void push(uint16_t key);
  void reset();

  State state_ = State::kGround;
  std::string params_;     // parameter and intermediate bytes of a sequence
  bool overlong_ = false;  // the sequence outgrew params_ and will be dropped
  char32_t code_point_ = 0;
  int utf8_needed_ = 0;
  uint8_t utf8_lead_ = 0;
  std::deque<uint16_t> keys_;
  Charset charset_;
  int refused_ = 0;
};

}  // namespace plat

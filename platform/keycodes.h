// Key codes as the PC keyboard delivers them: high byte the scan code, low
// byte the character (0 for extended keys), with the US layout's scan codes.
#pragma once

#include <cstdint>

namespace plat::keys {

constexpr uint16_t extended(uint8_t scan) { return static_cast<uint16_t>(scan << 8); }
// The scan code (high byte) and the character (low byte) of a key code.
constexpr uint8_t scan_of(uint16_t key) { return static_cast<uint8_t>(key >> 8); }
constexpr uint8_t char_of(uint16_t key) { return static_cast<uint8_t>(key & 0xFF); }

inline constexpr uint16_t kEscape = 0x011B;
inline constexpr uint16_t kEnter = 0x1C0D;
inline constexpr uint16_t kBackspace = 0x0E08;
inline constexpr uint16_t kTab = 0x0F09;
inline constexpr uint16_t kSpace = 0x3920;
// The character code Esc gives, as a console character read returns it.
inline constexpr uint8_t kEscapeChar = char_of(kEscape);

inline constexpr uint16_t kF1 = extended(0x3B);  // F1-F10 are 0x3B-0x44
inline constexpr uint16_t kF10 = extended(0x44);
inline constexpr uint16_t kF11 = extended(0x85);
inline constexpr uint16_t kF12 = extended(0x86);
inline constexpr uint16_t kHome = extended(0x47);
inline constexpr uint16_t kUp = extended(0x48);
inline constexpr uint16_t kPageUp = extended(0x49);
inline constexpr uint16_t kLeft = extended(0x4B);
inline constexpr uint16_t kRight = extended(0x4D);
inline constexpr uint16_t kEnd = extended(0x4F);
inline constexpr uint16_t kDown = extended(0x50);
inline constexpr uint16_t kPageDown = extended(0x51);
inline constexpr uint16_t kInsert = extended(0x52);
inline constexpr uint16_t kDelete = extended(0x53);

// The scan code of the US-layout key that types `ch` (shifted or not), or 0
// for a character no key of that layout types directly.
constexpr uint8_t scan_code_of(uint8_t ch) {
  constexpr const char* kRows[] = {
      "\x01\x1b",                                       // Escape
      "\x02" "1!", "\x03" "2@", "\x04" "3#", "\x05" "4$", "\x06" "5%", "\x07" "6^",
      "\x08" "7&", "\x09" "8*", "\x0A" "9(", "\x0B" "0)", "\x0C" "-_", "\x0D" "=+",
      "\x0E\x08", "\x0F\x09",                           // Backspace, Tab
      "\x10qQ", "\x11wW", "\x12" "eE", "\x13rR", "\x14tT", "\x15yY", "\x16uU",
      "\x17iI", "\x18oO", "\x19pP", "\x1A[{", "\x1B]}", "\x1C\x0D",
      "\x1E" "aA", "\x1FsS", "\x20" "dD", "\x21" "fF", "\x22gG", "\x23hH", "\x24jJ",
      "\x25kK", "\x26lL", "\x27;:", "\x28'\"", "\x29`~", "\x2B\\|",
      "\x2CzZ", "\x2DxX", "\x2E" "cC", "\x2FvV", "\x30" "bB", "\x31nN", "\x32mM",
      "\x33,<", "\x34.>", "\x35/?", "\x39 ",
  };
  for (const char* row : kRows) {
    for (const char* p = row + 1; *p != '\0'; ++p) {
      if (static_cast<uint8_t>(*p) == ch) return static_cast<uint8_t>(row[0]);
    }
  }
  return 0;
}

// The key code of a key that types `ch`. Control characters 1-26 are the
// Ctrl+letter combinations; bytes without a key get scan code 0.
constexpr uint16_t key_for_char(uint8_t ch) {
  uint8_t scan = scan_code_of(ch);
  if (scan == 0 && ch >= 1 && ch <= 26 && ch != 8 && ch != 9 && ch != 13) {
    scan = scan_code_of(static_cast<uint8_t>('a' + ch - 1));
  }
  return static_cast<uint16_t>(scan << 8 | ch);
}

// Alt with a letter or digit: the extended key for it.
constexpr uint16_t alt_key_for(uint8_t ch) {
  if (ch >= '1' && ch <= '9') return extended(static_cast<uint8_t>(0x78 + ch - '1'));
  if (ch == '0') return extended(0x81);
  return extended(scan_code_of(ch));
}

static_assert(key_for_char('a') == 0x1E61);
static_assert(key_for_char('A') == 0x1E41);
static_assert(key_for_char('1') == 0x0231);
static_assert(key_for_char(27) == kEscape);
static_assert(key_for_char(13) == kEnter);
static_assert(key_for_char(8) == kBackspace);
static_assert(key_for_char(3) == 0x2E03);  // Ctrl+C
static_assert(alt_key_for('n') == 0x3100);

}  // namespace plat::keys

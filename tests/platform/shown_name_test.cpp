// Names made safe for a terminal line: what is escaped and how, what stays,
// and that escaping twice changes nothing.
#include "platform/shown_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Backslashes already in a name pass through unescaped, so a shown name can be mistaken for one
// that really contains the text \n; in exchange, a second pass finds nothing left to change.
TEST(ShownName, ControlsAndBytesOutsideUtf8AreEscapedAndTheRestStays) {
  struct Case {
    const char* label;
    // A std::string rather than a char pointer, so that a name can hold a zero byte; that case
    // passes its length, 3, because the literal would otherwise end at the zero.
    std::string name;
    std::string shown;
  };
  // The C1 case splits its literal after \x9B because a hex escape takes in every hex digit that
  // follows, and the 31 would become part of it.
  const std::vector<Case> cases = {
      {"plain", "notes 2026.txt", "notes 2026.txt"},
      {"UTF-8 and a backslash", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\x91 a\\n", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\x91 a\\n"},
      {"a forged line", "fake: encrypted\nx", "fake: encrypted\\nx"},
      {"a colour", "\x1b[31mred", "\\x1b[31mred"},
      {"tab, carriage return, bell, DEL", "a\tb\rc\x07\x7F", "a\\tb\\rc\\x07\\x7f"},
      {"a zero byte", std::string("a\0b", 3), "a\\x00b"},
      {"C1 CSI", "a\xC2\x9B" "31m", "a\\xc2\\x9b31m"},
      {"right-to-left override", "abc\xE2\x80\xAEtxt.exe", "abc\\xe2\\x80\\xaetxt.exe"},
      {"isolate", "\xE2\x81\xA6x", "\\xe2\\x81\\xa6x"},
      {"Latin-1 byte", "caf\xE9.txt", "caf\\xe9.txt"},
      {"cut sequence at the end", "a\xE2\x82", "a\\xe2\\x82"},
      {"stray continuation", "\x80x", "\\x80x"},
      {"overlong slash", "\xC0\xAF", "\\xc0\\xaf"},
      {"overlong three bytes", "\xE0\x80\xAF", "\\xe0\\x80\\xaf"},
      {"surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string shown = plat::shown_name(c.name);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(plat::shown_name(shown), shown) << "escaping twice changes nothing";
  }
}

// Two bytes are enough to form every C1 control in UTF-8, C2 80 to C2 9F, so all 65,536 pairs are
// tried.
TEST(ShownName, NoByteOfAnyTwoByteNameReachesTheTerminalAsAControl) {
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      // The braces make a string of these two bytes; parentheses would pick the constructor that
      // repeats b a times.
      const std::string name{static_cast<char>(a), static_cast<char>(b)};
      const std::string shown = plat::shown_name(name);
      for (size_t k = 0; k < shown.size(); ++k) {
        // Where plain char is signed, bytes from 0x80 up are negative and would wrongly count as
        // below 0x20.
        const auto byte = static_cast<unsigned char>(shown[k]);
        ASSERT_FALSE(byte < 0x20 || byte == 0x7F) << a << ' ' << b;
        // A byte 0x80-0x9F is only ever the continuation of a printable character.
        if (byte == 0xC2 && k + 1 < shown.size()) {
          ASSERT_GE(static_cast<unsigned char>(shown[k + 1]), 0xA0) << a << ' ' << b;
        }
      }
    }
  }
}

}  // namespace

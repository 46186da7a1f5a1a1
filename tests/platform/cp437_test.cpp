// Code page 437 glyphs: spot checks across the table and the way back.
#include "platform/cp437.h"

#include <set>

#include <gtest/gtest.h>

namespace {

using plat::cp437::from_unicode;
using plat::cp437::to_unicode;

// Checks the code page table from byte to glyph with to_unicode, back again with from_unicode,
// which gives no value for a character outside the table, and for whole UTF-8 strings with
// from_utf8, which puts '?' there instead. Bytes 0x00 and 0x20 both show as a blank, so the way
// back is unique only from byte 1 on.
TEST(Cp437, GlyphsOfTheTable) {
  struct Case {
    uint8_t byte;
    char32_t glyph;
  };
  const Case cases[] = {
      {0x00, U' '},     {0x01, U'☺'},     {0x07, U'•'},     {0x0A, U'◙'},
      {0x10, U'►'},     {0x11, U'◄'},     {0x1F, U'▼'},     {0x20, U' '},
      {0x41, U'A'},     {0x7E, U'~'},     {0x7F, U'⌂'},     {0x80, U'Ç'},
      {0x82, U'é'},     {0x9E, U'₧'},     {0x9F, U'ƒ'},     {0xA8, U'¿'},
      {0xB0, U'░'},     {0xB2, U'▓'},     {0xB3, U'│'},     {0xBA, U'║'},
      {0xBB, U'╗'},     {0xBC, U'╝'},     {0xC4, U'─'},     {0xC9, U'╔'},
      {0xCD, U'═'},     {0xD9, U'┘'},     {0xDA, U'┌'},     {0xDB, U'█'},
      {0xDC, U'▄'},     {0xDD, U'▌'},     {0xDE, U'▐'},     {0xDF, U'▀'},
      {0xE0, U'α'},     {0xE1, U'ß'},     {0xE6, U'µ'},     {0xEF, U'∩'},
      {0xF0, U'≡'},     {0xF9, U'∙'},     {0xFA, U'·'},     {0xFD, U'²'},
      {0xFE, U'■'},     {0xFF, U'\u00A0'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_unicode(c.byte), c.glyph) << "byte 0x" << std::hex << int{c.byte};
  }
}

TEST(Cp437, EveryByteComesBackFromItsGlyph) {
  std::set<char32_t> seen;
  // Byte 0 is left out: its blank would count as a repeat at 0x20 and would come back as 0x20.
  for (int b = 1; b < 256; ++b) {
    const auto byte = static_cast<uint8_t>(b);
    EXPECT_TRUE(seen.insert(to_unicode(byte)).second) << "glyph repeated at 0x" << std::hex << b;
    EXPECT_EQ(from_unicode(to_unicode(byte)), byte) << "byte 0x" << std::hex << b;
  }
  EXPECT_EQ(from_unicode(U' '), uint8_t{0x20});
}

TEST(Cp437, CharactersWithoutAGlyphHaveNoByte) {
  // U+007F has no byte although byte 0x7F has a glyph: that byte shows a house, and only the house
  // leads back to it. U+0000 is refused likewise, since byte 0 shows a blank.
  for (char32_t cp : {U'€', U'ő', U'\u0000', U'\u007F', U'\u00A9', U'😀'}) {
    EXPECT_FALSE(from_unicode(cp).has_value()) << "U+" << std::hex << static_cast<uint32_t>(cp);
  }
}

// Host names shown on screen: one byte per character, '?' for what the code
// page cannot show, for controls and for glyphs the console would act on.
TEST(Cp437, Utf8NamesBecomeOneBytePerCharacter) {
  // In the row that is not UTF-8, a broken sequence costs one '?' per byte and the valid character
  // after it survives: FF and C3 give two marks, x stays, and the cut-off E2 82 gives two more.
  // The glyphs in the console controls row do have bytes, such as 0x07 for the bullet, but a
  // console would take those as bell or line feed.
  const struct {
    const char* name;
    std::string utf8;
    std::string bytes;
  } cases[] = {
      {"ascii", "Notes 2026.txt", "Notes 2026.txt"},
      {"accents", "M\xc3\xa4rz \xc3\xa9t\xc3\xa9", "M\x84rz \x82t\x82"},
      {"no glyph", "\xe2\x82\xac \xf0\x9f\x98\x80", "? ?"},
      {"controls", "a\tb\x7f", "a?b?"},
      {"glyphs of console controls", "\xe2\x80\xa2\xe2\x97\x98\xe2\x97\x99\xe2\x99\xaa", "????"},
      {"not utf-8", "\xff\xc3x\xe2\x82", "??x??"},
      {"overlong and surrogate", "\xc0\xaf\xed\xa0\x80", "???"},
  };
  for (const auto& c : cases) EXPECT_EQ(plat::cp437::from_utf8(c.utf8), c.bytes) << c.name;
}

}  // namespace

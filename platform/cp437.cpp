// The code-page-437 glyph table, laid out sixteen bytes to a line.
#include "platform/cp437.h"

#include <array>

namespace plat::cp437 {
namespace {

// Bytes 0x00-0x1F: the glyphs the text screen shows for the control codes.
constexpr char16_t kLow[] =
    u" ☺☻♥♦♣♠•◘○◙♂♀♪♫☼"
    u"►◄↕‼¶§▬↨↑↓→←∟↔▲▼";

// Bytes 0x80-0xFF.
constexpr char16_t kHigh[] =
    u"ÇüéâäàåçêëèïîìÄÅ"
    u"ÉæÆôöòûùÿÖÜ¢£¥₧ƒ"
    u"áíóúñÑªº¿⌐¬½¼¡«»"
    u"░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
    u"└┴┬├─┼╞╟╚╔╩╦╠═╬╧"
    u"╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
    u"αßΓπΣσµτΦΘΩδ∞φε∩"
    u"≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";

static_assert(sizeof kLow / sizeof kLow[0] == 32 + 1);
static_assert(sizeof kHigh / sizeof kHigh[0] == 128 + 1);

constexpr char32_t kHouse = U'⌂';  // byte 0x7F

constexpr std::array<char32_t, 256> build_table() {
  std::array<char32_t, 256> table{};
  for (int b = 0; b < 256; ++b) {
    if (b < 0x20) {
      table[b] = kLow[b];
    } else if (b < 0x7F) {
      table[b] = static_cast<char32_t>(b);
    } else if (b == 0x7F) {
      table[b] = kHouse;
    } else {
      table[b] = kHigh[b - 0x80];
    }
  }
  return table;
}

constexpr std::array<char32_t, 256> kTable = build_table();

}  // namespace

char32_t to_unicode(uint8_t byte) { return kTable[byte]; }

std::optional<uint8_t> from_unicode(char32_t code_point) {
  if (code_point >= 0x20 && code_point < 0x7F) return static_cast<uint8_t>(code_point);
  for (int b = 1; b < 256; ++b) {
    if (kTable[b] == code_point) return static_cast<uint8_t>(b);
  }
  return std::nullopt;
}

}  // namespace plat::cp437

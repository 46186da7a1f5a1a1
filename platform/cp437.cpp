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

namespace {

// The next UTF-8 character of `text` from `at` (advanced past it), or
// nothing for a byte that starts no valid character (then skipped alone).
std::optional<char32_t> next_utf8(std::string_view text, size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at++]);
  if (lead < 0x80) return lead;
  const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : -1;
  if (extra < 0 || lead > 0xF4 || at + static_cast<size_t>(extra) > text.size()) return std::nullopt;
  char32_t c = lead & (0x3F >> extra);
  for (int i = 0; i < extra; ++i) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if ((byte & 0xC0) != 0x80) return std::nullopt;
    c = c << 6 | (byte & 0x3F);
    ++at;
  }
  static constexpr char32_t kShortest[] = {0, 0x80, 0x800, 0x10000};
  if (c < kShortest[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  return c;
}

}  // namespace

// The bytes that the console acts on instead of drawing.
bool console_control(uint8_t byte) { return byte == 7 || byte == 8 || byte == 10 || byte == 13; }

std::string from_utf8(std::string_view text) {
  std::string bytes;
  for (size_t at = 0; at < text.size();) {
    const auto c = next_utf8(text, at);
    const auto byte = c && *c >= 0x20 && *c != 0x7F ? from_unicode(*c) : std::nullopt;
    bytes.push_back(byte && !console_control(*byte) ? static_cast<char>(*byte) : '?');
  }
  return bytes;
}

}  // namespace plat::cp437

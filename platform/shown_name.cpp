// Escaping names for terminal lines: the UTF-8 decoding that finds what a
// name holds, and the escapes of what must not reach the terminal as it is.
#include "platform/shown_name.h"

#include <cstdint>
#include <optional>

namespace plat {
namespace {

// One character of valid UTF-8 at the start of `text`: its code point and
// length; none when the first byte does not begin one (a stray continuation
// byte, a cut sequence, an overlong form, a surrogate, beyond U+10FFFF).
struct Decoded {
  char32_t code = 0;
  size_t length = 0;
};

std::optional<Decoded> decode_one(std::string_view text) {
  const auto byte = [&text](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t lead = byte(0);
  if (lead < 0x80) return Decoded{lead, 1};
  size_t length = 0;
  char32_t code = 0;
  char32_t least = 0;  // the smallest code point of this length: below it is overlong
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1Fu, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0Fu, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07u, least = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() < length) return std::nullopt;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(k) & 0xC0u) != 0x80) return std::nullopt;
    code = (code << 6) | (byte(k) & 0x3Fu);
  }
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
  return Decoded{code, length};
}

// Whether the character `code` must not be printed as it is: a control
// character, or a mark that changes the direction of the text after it.
bool hidden_power(char32_t code) {
  if (code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F)) return true;
  return code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
         (code >= 0x2066 && code <= 0x2069);
}

void append_hex(std::string& out, uint8_t byte) {
  constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0x0F];
}

// The escape of `bytes`, a character that must not be printed or a byte
// outside UTF-8.
void append_escaped(std::string& out, std::string_view bytes) {
  if (bytes == "\n") {
    out += "\\n";
  } else if (bytes == "\t") {
    out += "\\t";
  } else if (bytes == "\r") {
    out += "\\r";
  } else {
    for (const char c : bytes) append_hex(out, static_cast<uint8_t>(c));
  }
}

}  // namespace

std::string shown_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  while (!name.empty()) {
    const std::optional<Decoded> one = decode_one(name);
    const size_t length = one ? one->length : 1;
    const std::string_view bytes = name.substr(0, length);
    if (one && !hidden_power(one->code)) {
      out += bytes;
    } else {
      append_escaped(out, bytes);
    }
    name.remove_prefix(length);
  }
  return out;
}

}  // namespace plat

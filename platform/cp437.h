// Code page 437: the glyph each screen byte shows, as Unicode, and the way
// back from a typed Unicode character to its byte.
#pragma once

#include <cstdint>
#include <optional>

namespace plat::cp437 {

// The Unicode code point of the glyph that `byte` shows on the text screen;
// byte 0 shows a blank (U+0020) and byte 0xFF a no-break space.
[[nodiscard]] char32_t to_unicode(uint8_t byte);

// The byte whose glyph is `code_point`, or nothing when code page 437 has no
// such glyph. U+0020 gives 0x20 (never 0), and every byte 1-255 comes back
// from its own glyph.
[[nodiscard]] std::optional<uint8_t> from_unicode(char32_t code_point);

}  // namespace plat::cp437

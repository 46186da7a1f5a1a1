// Code page 437: the glyph each screen byte shows, as Unicode, and the way
// back from a typed Unicode character to its byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plat::cp437 {

// The Unicode code point of the glyph that `byte` shows on the text screen;
// byte 0 shows a blank (U+0020) and byte 0xFF a no-break space.
[[nodiscard]] char32_t to_unicode(uint8_t byte);

// The byte whose glyph is `code_point`, or nothing when code page 437 has no
// such glyph. U+0020 gives 0x20 (never 0), and every byte 1-255 comes back
// from its own glyph.
[[nodiscard]] std::optional<uint8_t> from_unicode(char32_t code_point);

// UTF-8 text (a host file name) as code-page-437 bytes, one per character:
// its glyph's byte, or '?' for a character without one, a control character,
// a glyph whose byte the console would act on (7, 8, 10, 13) or a byte that
// starts no valid UTF-8 character (which is skipped alone).
[[nodiscard]] std::string from_utf8(std::string_view text);

}  // namespace plat::cp437

// Which of the two file formats a new encrypted file is written in, and the
// names the command line and the launcher's setting give them. Reading needs
// no choice: either format is told by its signature (cipher/modern_file.h).
#pragma once

#include <optional>
#include <string_view>

namespace cipher {

enum class WriteFormat {
  compatible,  // cipher/encrypted_file.h: the format every copy reads; the default
  modern,      // cipher/modern_file.h: authenticated, its key stretched by Argon2id
};

// The format a name stands for: "compatible" or "modern", exactly.
[[nodiscard]] constexpr std::optional<WriteFormat> write_format_named(std::string_view name) {
  if (name == "compatible") return WriteFormat::compatible;
  if (name == "modern") return WriteFormat::modern;
  return std::nullopt;
}

}  // namespace cipher

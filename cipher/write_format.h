// Which of the two file formats a new encrypted file is written in, and the
// names the command line and the launcher's setting give them. Reading needs
// no choice: either format is told by its signature (cipher/modern_file.h).
#pragma once

#include <optional>
#include <string_view>

#include "cipher/kdf_limits.h"
#include "cipher/recovery_data.h"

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

// How a road writes its result: the format, and for the modern one the
// Argon2id limits of its key. A recode with `keeps_own` writes each file in
// the format it had (a modern file with `limits`) and ignores `format`. A
// modern result carries recovery data of `recovery` percent of its sealed
// stream (cipher/recovery_data.h; 0: none, its header's recovery flag clear).
struct Writing {
  WriteFormat format = WriteFormat::compatible;
  modern::Params limits = modern::kModerate;
  bool keeps_own = false;
  unsigned recovery = recovery::kDefaultShare;

  constexpr Writing(WriteFormat f = WriteFormat::compatible, modern::Params l = modern::kModerate,
                    bool own = false)
      : format(f), limits(l), keeps_own(own) {}
  // The format a file of `had` is written in.
  [[nodiscard]] constexpr WriteFormat for_file(WriteFormat had) const { return keeps_own ? had : format; }
};

}  // namespace cipher

// Argon2id's cost for the modern format's code, and the names the command
// line gives the costs new files are written with (docs/FORMAT.md,
// "Modern encrypted file").
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace cipher::modern {

// Argon2id's cost: passes over memory, and memory in KiB.
struct Params {
  uint32_t opslimit;
  uint32_t memlimit_kib;
  friend bool operator==(const Params&, const Params&) = default;
};
// libsodium's "interactive" limits: what version 1 files were written with,
// and the least the programs read.
inline constexpr Params kInteractive{2, 64 * 1024};
// libsodium's "moderate" limits: what new files are written with unless
// --kdf says otherwise.
inline constexpr Params kModerate{3, 256 * 1024};
// libsodium's "sensitive" limits (--kdf sensitive).
inline constexpr Params kSensitive{4, 1024 * 1024};
// The least Argon2id takes, for tests and the fuzzer only (read and written
// only where the limits hook allows it, platform/limits_hook.h): a file
// written with it is as safe as its code alone.
inline constexpr Params kLeast{1, 8};

// The limits a name stands for: "moderate" or "sensitive", exactly.
[[nodiscard]] constexpr std::optional<Params> limits_named(std::string_view name) {
  if (name == "moderate") return kModerate;
  if (name == "sensitive") return kSensitive;
  return std::nullopt;
}

}  // namespace cipher::modern

// A personal copy's unsealed key block kept for a while in the kernel's
// user keyring, as an agent keeps a key: a "user" key readable only by its
// possessor and by processes of the same user, that the kernel drops at its
// timeout, and that forget() drops at once. Through keyctl(2) and
// add_key(2), by syscall(2).
#pragma once

#include <optional>
#include <string>

#include "cipher/keyblock.h"
#include "tools/secret.h"

namespace tools::keyring {

// The key's description for the copy whose block has `fingerprint`.
[[nodiscard]] std::string description(const std::string& fingerprint);

// Keeps `block` under `fingerprint` for `seconds`, replacing what was kept
// under it. 0, or the error number of the call that failed (EPERM, ENOSYS
// where keyrings are not permitted).
[[nodiscard]] int keep(const std::string& fingerprint, std::span<const uint8_t, cipher::kKeyBlockSize> block,
                       unsigned seconds);

// The block kept under `fingerprint` into `block`: false when none is kept
// (or it expired, or keyrings are not permitted), or what is kept is not a
// block of that fingerprint.
[[nodiscard]] bool recall(const std::string& fingerprint, Secret<cipher::kKeyBlockSize>& block);

// Drops what is kept under `fingerprint`: true when something was dropped.
[[nodiscard]] bool forget(const std::string& fingerprint);

}  // namespace tools::keyring

// The verbs of keyblock_carry, the quardel command's helper for personal
// copies that needs no passphrase: a copy's fingerprint, whether it is
// locked, whether it is a given program apart from its key state, the move
// of its key state (its block, or a locked copy's seal) into a new build,
// and the previous program following the copy's key state.
#pragma once

#include <span>

namespace tools {

// Exit statuses: 0 and 1 answer the question asked (follow: 0 changed, 1
// already the same), 2 is a usage error, 3 means a file could not be read,
// checked or written.
inline constexpr int kCarryYes = 0;
inline constexpr int kCarryNo = 1;

//   fingerprint COPY          prints the fingerprint; 1 for a program without a key
//   locked COPY               whether the copy is locked
//   same COPY PROGRAM         whether COPY is PROGRAM apart from its key state
//   move COPY PROGRAM NEW     writes NEW: PROGRAM with COPY's key state
//   follow STAGE COPY OLD     gives OLD COPY's key state (tools::follow)
// `args` are the arguments after the program's name.
[[nodiscard]] int carry_command(std::span<char* const> args);

}  // namespace tools

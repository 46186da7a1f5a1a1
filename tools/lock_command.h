// The verbs of keyblock_lock, the quardel command's helper for locked
// copies: lock, unlock and change a copy's passphrase (each file put in
// place with one rename), keep an unsealed block in the user keyring for a
// while or forget it, and run a locked copy from memory. keyblock_lock's
// main passes its arguments and the Argon2id limits new seals take.
#pragma once

#include <span>

#include "tools/locked_copy.h"

namespace tools {

// Exit statuses: 0 done; 1 refused, nothing changed (a wrong or weak
// passphrase, none given, a copy not in the state the verb needs); 2 a
// usage error; 3 a file could not be read, checked or written.
inline constexpr int kDone = 0;
inline constexpr int kRefused = 1;
inline constexpr int kUsage = 2;
inline constexpr int kTrouble = 3;

//   lock   [--passphrase-fd N] STAGE COPY [OLD]   seals COPY's block under a new passphrase
//   unlock [--passphrase-fd N] STAGE COPY [OLD]   puts the unsealed block back in COPY
//   change [--passphrase-fd N] STAGE COPY [OLD]   seals it again under a new passphrase
//   remember [--passphrase-fd N] SECONDS COPY     keeps the unsealed block in the keyring
//   forget COPY                                   drops it from the keyring
//   run [--passphrase-fd N] COPY -- ARG...        runs COPY from memory, named `name`
// STAGE is a private directory beside COPY for the new files; OLD, the
// previous program kept beside COPY, follows COPY's new state. `args` are
// the arguments after the program's name. run returns only on failure.
[[nodiscard]] int lock_command(std::span<char* const> args, const char* name, const Limits& limits);

// A helper program's whole run: core dumps forbidden before any secret is
// held, libsodium started, the termination handlers (which put the
// terminal's echo back) installed, then lock_command() over argv.
[[nodiscard]] int lock_main(int argc, char** argv, const Limits& limits);

}  // namespace tools

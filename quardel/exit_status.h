// The exit statuses of the subcommands: what kind of failure each file met,
// the status each kind gives, and which one a batch whose files failed in
// different ways ends with. The screens keep statuses of their own
// (quardel/entry.h).
#pragma once

namespace quardel {

// All done, and the statuses that are not about a file.
inline constexpr int kDoneStatus = 0;
inline constexpr int kGeneralStatus = 1;  // not initialized, no terminal for the screens, a refusal
                                          // to write encrypted bytes to a terminal
inline constexpr int kUsageStatus = 2;    // the command line cannot be read

// What went wrong with a file, mildest first. A batch ends with the status
// of the worst kind any of its files met.
enum class Failure {
  none,
  file,     // missing, not a regular file, a permission missing, not encrypted,
            // already encrypted, a directory without --recursive, the key material
  key,      // a wrong code or another copy's file; no code, a code against
            // the rules, two entries that differ
  io,       // reading or writing failed while the file was worked (a full disk)
  damaged,  // the encrypted data is damaged, or a modern file fails its
            // authentication
};

// The exit status of a batch whose worst failure is `failure`: 0, then
// 8 (file), 4 (key), 3 (I/O) and 5 (damaged).
[[nodiscard]] constexpr int exit_status_of(Failure failure) {
  switch (failure) {
    case Failure::none: return kDoneStatus;
    case Failure::file: return 8;
    case Failure::key: return 4;
    case Failure::io: return 3;
    case Failure::damaged: return 5;
  }
  return kGeneralStatus;
}

// The worse of two failures.
[[nodiscard]] constexpr Failure worse(Failure a, Failure b) { return a > b ? a : b; }

}  // namespace quardel

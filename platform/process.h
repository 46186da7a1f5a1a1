// How the programs end: restore hooks that run on every way out (normal
// exit, exit status 1 from deep inside, SIGTERM, SIGHUP, SIGINT), the
// termination request a signal leaves for work that must not be cut short,
// and the secrets that no way out leaves behind.
#pragma once

#include <functional>
#include <span>

namespace plat {

// Registers a function that puts the terminal (or anything else) back; hooks
// run once, newest first, on exit and on a terminating signal.
void add_restore_hook(std::function<void()> hook);
// Runs and forgets the restore hooks now.
void run_restore_hooks();

// Installs handlers for SIGTERM, SIGHUP and SIGINT that only record the
// request (and wake a blocked key wait through wake_fd()), and ignores
// SIGXFSZ, so that a write past the file-size limit fails (EFBIG) and is
// handled as a full disk instead of ending the program.
void install_termination_handlers();
// The signal that asked the program to end, or 0.
[[nodiscard]] int termination_requested();
// A file descriptor that becomes readable when a termination is requested,
// for waits that poll().
[[nodiscard]] int wake_fd();
// Ends the program as the recorded signal would, after wiping the secrets
// and running the restore hooks.
[[noreturn]] void end_on_signal();
// Ends the program with `status` after wiping the secrets and running the
// restore hooks.
[[noreturn]] void exit_program(int status);

// Keeps secrets out of core files: makes the process non-dumpable and sets
// its core size limit (soft and hard) to 0. Neither call can fail on Linux
// for these arguments: both only lower what the process may do.
void forbid_core_dumps();

// Registers a buffer that holds a secret (a code, a key) for this object's
// life, so that the ways out that skip destructors, end_on_signal() and
// exit_program(), wipe it first. The buffer's owner still wipes
// it when done with it; the buffer must outlive the object.
class SecretScope {
 public:
  explicit SecretScope(std::span<unsigned char> buffer);
  ~SecretScope();
  SecretScope(const SecretScope&) = delete;
  SecretScope& operator=(const SecretScope&) = delete;

 private:
  friend void wipe_secrets();
  std::span<unsigned char> buffer_;
  SecretScope* next_;
};
// Wipes every registered buffer now, in a way the compiler keeps.
void wipe_secrets();

}  // namespace plat

// How the programs end: restore hooks that run on every way out (normal
// exit, exit status 1 from deep inside, SIGTERM, SIGHUP, SIGINT), and the
// termination request a signal leaves for work that must not be cut short.
#pragma once

#include <cstdint>
#include <functional>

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
// Ends the program as the recorded signal would, after the restore hooks.
[[noreturn]] void end_on_signal();
// Ends the program with `status` after the restore hooks.
[[noreturn]] void exit_program(int status);

// For the initializer's seeds.
[[nodiscard]] uint64_t free_memory_bytes();     // what the system reports available
[[nodiscard]] double seconds_since_start();      // monotonic
[[nodiscard]] int64_t calendar_seconds();        // time since the epoch

}  // namespace plat

// The limits hook: whether a key stretching below the least the programs
// read (Argon2id under libsodium's interactive limits) may be written and
// read. The programs link the hook that says no (platform/no_test_hooks.cpp),
// so the shipped reader refuses such files; the test programs link theirs,
// which says yes while a test asks for it (tests/support/low_limits.h), so
// that a test can write many files at microseconds each. Exactly one of the
// two is in any program, as with the file hook.
#pragma once

namespace plat {

// True only in a test program, while a test allows it. May be called from
// any thread.
[[nodiscard]] bool low_limits_allowed();

}  // namespace plat

// The CPU hook: the one call through which the count of usable CPUs reaches
// the code (plat::usable_cpus). The programs link the hook that passes the
// system's count on (platform/no_test_hooks.cpp); the test programs link
// theirs instead, which gives the count a test sets, so that no test depends
// on the machine it runs on (tests/support/cpu_count.h). Exactly one of the
// two is in any program, as with the file hook.
#pragma once

namespace plat {

// Called with the CPUs the system counts for this process each time the
// count is asked for; returns the count the code sees. May be called from
// any thread.
[[nodiscard]] unsigned cpus_seen(unsigned counted);

}  // namespace plat

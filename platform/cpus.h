// The CPUs this process may run on: the count every choice of threads
// (codec workers, a reading thread, a merging thread) is made from.
#pragma once

namespace plat {

// The CPUs in this process's affinity set (at least 1), as the CPU hook
// passes them on (platform/cpu_hook.h): the programs see the system's count,
// a test the count it sets.
[[nodiscard]] unsigned usable_cpus();

}  // namespace plat

// The count of usable CPUs: the process's affinity set, through the CPU hook.
#include "platform/cpus.h"

#include <sched.h>

#include <algorithm>
#include <thread>

#include "platform/cpu_hook.h"

namespace plat {

namespace {

// The CPUs the system lets this process run on; where the affinity set
// cannot be read, the CPUs the machine has.
unsigned counted_cpus() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

unsigned usable_cpus() { return cpus_seen(counted_cpus()); }

}  // namespace plat

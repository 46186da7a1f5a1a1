// The tests' CPU hook: the count a test set, held where every thread reads
// it, or the system's count when none is set.
#include "tests/support/cpu_count.h"

#include <algorithm>
#include <atomic>

#include "platform/cpu_hook.h"

namespace {

std::atomic<unsigned> g_set_cpus = 0;  // 0: none set

}  // namespace

namespace plat {

unsigned cpus_seen(unsigned counted) {
  const unsigned set = g_set_cpus.load();
  return set != 0 ? set : counted;
}

}  // namespace plat

namespace test_support {

CpuCount::CpuCount(unsigned cpus) : before_(g_set_cpus.exchange(std::max(1u, cpus))) {}

CpuCount::~CpuCount() { g_set_cpus.store(before_); }

void reset_cpu_count() { g_set_cpus.store(0); }

}  // namespace test_support

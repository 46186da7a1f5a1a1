// The tests' CPU count: the code sees the count a test sets, on every
// thread and through the codec's name for it, and the count before once the
// scope ends.
#include "tests/support/cpu_count.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

#include "compress/pipeline.h"
#include "platform/cpus.h"

namespace {

// The CPUs the system gives this process, asked of it directly.
unsigned affinity_cpus() {
  cpu_set_t set;
  return sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<unsigned>(CPU_COUNT(&set)) : 0;
}

unsigned seen_on_another_thread() {
  unsigned seen = 0;
  std::thread([&seen] { seen = plat::usable_cpus(); }).join();
  return seen;
}

TEST(CpuCount, WithNoneSetTheCodeSeesTheSystemsCount) {
  ASSERT_GT(affinity_cpus(), 0u);
  EXPECT_EQ(plat::usable_cpus(), affinity_cpus());
}

TEST(CpuCount, TheCodeSeesTheCountSetOnEveryThread) {
  const unsigned system = plat::usable_cpus();
  for (unsigned cpus : {1u, 2u, 3u, 5u, 64u}) {
    SCOPED_TRACE(cpus);
    {
      test_support::CpuCount set(cpus);
      EXPECT_EQ(plat::usable_cpus(), cpus);
      EXPECT_EQ(compress::usable_cpus(), cpus);
      EXPECT_EQ(seen_on_another_thread(), cpus);
    }
    EXPECT_EQ(plat::usable_cpus(), system);
  }
}

TEST(CpuCount, AnInnerScopeGivesTheOuterCountBackAndNoneIsBelowOne) {
  test_support::CpuCount outer(4);
  {
    test_support::CpuCount inner(0);
    EXPECT_EQ(plat::usable_cpus(), 1u);
  }
  EXPECT_EQ(plat::usable_cpus(), 4u);
}

}  // namespace

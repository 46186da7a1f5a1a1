// The tests' CPU hook (platform/cpu_hook.h): a test that depends on how many
// CPUs the code sees sets the count, whatever the machine it runs on has.
// Every test program links it in place of the programs' hook; the shared
// main lets the system's count through again before each test.
#pragma once

namespace test_support {

// While it lives, the code sees `cpus` CPUs (at least 1) on every thread;
// the count seen before comes back when it ends. Scopes nest.
class CpuCount {
 public:
  explicit CpuCount(unsigned cpus);
  ~CpuCount();
  CpuCount(const CpuCount&) = delete;
  CpuCount& operator=(const CpuCount&) = delete;

 private:
  unsigned before_;  // 0: the system's count
};

// Lets the system's count through again.
void reset_cpu_count();

}  // namespace test_support

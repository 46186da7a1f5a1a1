// The tests' limits hook (platform/limits_hook.h): a test that writes and
// reads modern files with Argon2id's least limits (microseconds a file)
// allows them for its scope; the shipped programs never do. Every test
// program links it in place of the programs' hook; the shared main forbids
// them again before each test.
#pragma once

namespace test_support {

// While it lives, limits below the interactive ones are written and read.
// Scopes nest.
class LowLimits {
 public:
  LowLimits();
  ~LowLimits();
  LowLimits(const LowLimits&) = delete;
  LowLimits& operator=(const LowLimits&) = delete;

 private:
  bool before_;
};

// Forbids them again, as the programs do.
void forbid_low_limits();

}  // namespace test_support

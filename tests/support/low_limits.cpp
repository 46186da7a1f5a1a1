// The tests' limits hook: whether a test allows the least limits, held
// where every thread reads it.
#include "tests/support/low_limits.h"

#include <atomic>

#include "platform/limits_hook.h"

namespace {

std::atomic<bool> g_allowed = false;

}  // namespace

namespace plat {

bool low_limits_allowed() { return g_allowed.load(); }

}  // namespace plat

namespace test_support {

LowLimits::LowLimits() : before_(g_allowed.exchange(true)) {}

LowLimits::~LowLimits() { g_allowed.store(before_); }

void forbid_low_limits() { g_allowed.store(false); }

}  // namespace test_support

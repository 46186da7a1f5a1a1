// The bell on a futex: rings_ is the word the sleepers wait on, changed by
// every ring that finds a sleeper.
#include "platform/crew_bell.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

namespace plat {

namespace {

// The futex word: std::atomic<uint32_t> is a plain 32-bit word.
uint32_t* word(std::atomic<uint32_t>& rings) { return reinterpret_cast<uint32_t*>(&rings); }

}  // namespace

bool Bell::has_sleepers() const {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  return sleepers_.load() != 0;
}

// Sleeps while rings_ still holds `seen`; returns on a ring, or spuriously
// (a signal), after which the caller tests again.
void Bell::sleep(uint32_t seen) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
  (void)syscall(SYS_futex, word(rings_), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}

// Pairs with wait_until(): the fence orders the ringer's stores before its
// look at the sleepers, as the sleeper's count comes before its test.
void Bell::ring(bool all) {
  if (!has_sleepers()) return;
  rings_.fetch_add(1);
  (void)syscall(SYS_futex, word(rings_), FUTEX_WAKE_PRIVATE, all ? INT_MAX : 1, nullptr, nullptr, 0);
}

}  // namespace plat

// A bell for the crew's hand-overs: a thread waits on it until a condition
// another thread makes true holds, and that thread rings it, which costs a
// system call only when someone sleeps on it. The condition lives in
// atomics the waiter reads and the ringer stores before it rings; the wait
// blocks in the kernel (a futex) and never spins.
#pragma once

#include <atomic>
#include <cstdint>

namespace plat {

class Bell {
 public:
  Bell() = default;
  Bell(const Bell&) = delete;
  Bell& operator=(const Bell&) = delete;

  // Returns once ready() holds, sleeping while it does not. ready() reads
  // what the ringers store before they ring.
  template <typename Ready>
  void wait_until(Ready ready) {
    while (!ready()) {
      const uint32_t seen = rings_.load();
      sleepers_.fetch_add(1);
      // A ringer that stored what ready() reads before this test sees the
      // sleeper and changes rings_, so the sleep below returns at once.
      if (!ready()) sleep(seen);
      sleepers_.fetch_sub(1);
    }
  }
  // After storing what a waiter tests: wakes one sleeper, if any sleeps.
  void ring_one() { ring(false); }
  // Wakes every sleeper, if any sleeps.
  void ring_all() { ring(true); }
  // Whether a thread sleeps on the bell, or is about to.
  [[nodiscard]] bool has_sleepers() const;

 private:
  void sleep(uint32_t seen);
  void ring(bool all);

  std::atomic<uint32_t> rings_{0};
  std::atomic<uint32_t> sleepers_{0};
};

}  // namespace plat

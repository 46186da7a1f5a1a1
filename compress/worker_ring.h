// Worker threads over a ring of slots: the owner fills slots in order, hands
// each to the workers (or marks it done without work), and takes the slots
// back in the order it gave them; one further stage may follow the slots in
// order as they are done. Nothing spins; every wait is on a condition
// variable.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/crew.h"

namespace compress {

class WorkerRing {
 public:
  // Runs job(slot) on a worker for every slot given with work. With 0
  // workers the job runs in the owner's thread, inside give(). The first
  // worker starts with the first slot given with work, each further one
  // when kWakeBatch slots wait for each running worker, so that a short
  // stream of blocks starts few threads. The workers run on `crew` when
  // given (whose threads outlive the ring), else on threads of their own.
  using Job = std::function<void(unsigned slot)>;
  WorkerRing(unsigned slots, unsigned workers, Job job, plat::Crew* crew = nullptr);
  // Lets the jobs that run finish, drops those not begun, joins the workers.
  ~WorkerRing();
  WorkerRing(const WorkerRing&) = delete;
  WorkerRing& operator=(const WorkerRing&) = delete;

  // The slot the next block goes into, or none while every slot is in flight.
  // A slot's buffers belong to the owner from here until give(), and again
  // from wait_oldest() until release_oldest().
  [[nodiscard]] std::optional<unsigned> next_free() const;
  // Hands over the slot next_free() named: to a worker when `with_work`, else
  // done as it is.
  void give(bool with_work);
  // Slots given and not yet released.
  [[nodiscard]] unsigned in_flight() const { return static_cast<unsigned>(given_ - released_); }
  // Waits until the oldest slot in flight is done and returns it; it stays
  // in flight until release_oldest(). Needs in_flight() > 0.
  unsigned wait_oldest();
  // The oldest slot in flight, done or not. Needs in_flight() > 0.
  [[nodiscard]] unsigned oldest() const { return static_cast<unsigned>(released_ % slots_); }
  void release_oldest();

  // For one thread besides the owner, a stage that follows the slots in the
  // order given: waits until the slot given nth (from 0) is done and returns
  // it. The owner must have given that slot and must not release it before
  // this returns.
  unsigned wait_done(uint64_t nth);

 private:
  enum class State : uint8_t { free, queued, done };
  void work();
  void wait_until_done(unsigned slot, bool by_owner, std::unique_lock<std::mutex>& lock);

  const unsigned slots_;
  const unsigned worker_count_;
  Job job_;
  uint64_t given_ = 0;     // slots given so far; the next one is given_ % slots_
  uint64_t released_ = 0;  // the oldest in flight is released_ % slots_
  std::mutex mutex_;
  // A sleeping worker is woken once this many slots wait, so that one wake
  // brings it several blocks; the owner wakes the workers for fewer before it
  // waits itself.
  static constexpr unsigned kWakeBatch = 4;
  std::condition_variable queued_cv_;  // slots were queued, or the ring stops
  std::condition_variable done_cv_;    // the slot the owner waits for is done
  static constexpr unsigned kNone = ~0u;
  unsigned awaited_ = kNone;           // the slot wait_oldest() waits for, under mutex_
  std::condition_variable stage_done_cv_;  // the slot the stage waits for is done
  unsigned stage_awaited_ = kNone;     // the slot wait_done() waits for, under mutex_
  std::vector<State> state_;           // under mutex_
  std::vector<unsigned> queue_;        // slots queued, a ring of slots_ entries
  unsigned queue_head_ = 0;
  unsigned queue_len_ = 0;
  bool stopping_ = false;
  plat::Crew* crew_;
  std::vector<plat::Crew::Job> workers_;
};

}  // namespace compress

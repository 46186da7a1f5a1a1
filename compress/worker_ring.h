// Worker threads over a ring of slots: the owner fills slots in order, hands
// each to the workers (or marks it done without work), and takes the slots
// back in the order it gave them; one further stage may follow the slots in
// order as they are done. Nothing spins and no lock is shared: the queue and
// each slot's state are atomics, and a thread that has to wait sleeps on a
// bell (platform/crew_bell.h) that the others ring only while it sleeps.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/crew.h"
#include "platform/crew_bell.h"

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
  void work();
  void mark_done(uint64_t nth);
  [[nodiscard]] bool is_done(uint64_t nth) const { return done_[nth % slots_].load() == nth + 1; }
  unsigned wait_until_done(uint64_t nth, bool by_owner);

  const unsigned slots_;
  const unsigned worker_count_;
  Job job_;
  uint64_t given_ = 0;     // the owner's: slots given so far; the next one is given_ % slots_
  uint64_t released_ = 0;  // the owner's: the oldest in flight is released_ % slots_
  // A sleeping worker is woken once this many slots wait, so that one wake
  // brings it several blocks; the owner wakes the workers for fewer before it
  // waits itself.
  static constexpr unsigned kWakeBatch = 4;
  // The slots queued for the workers, by the number they were given under
  // (a ring of slots_ entries): queued_ of them so far, claimed_ of those
  // taken by a worker.
  std::vector<uint64_t> queue_;
  std::atomic<uint64_t> queued_{0};
  std::atomic<uint64_t> claimed_{0};
  // For each slot, 1 + the number of the last block done in it (0: none).
  std::vector<std::atomic<uint64_t>> done_;
  // 1 + the number of the block the owner, or the stage, sleeps for (0:
  // none), so that the worker that finishes it rings that waiter alone.
  std::atomic<uint64_t> owner_awaits_{0};
  std::atomic<uint64_t> stage_awaits_{0};
  std::atomic<unsigned> awake_{0};  // workers not sleeping on work_bell_
  std::atomic<bool> stopping_{false};
  plat::Bell work_bell_;   // slots were queued, or the ring stops
  plat::Bell owner_bell_;  // the block the owner waits for is done
  plat::Bell stage_bell_;  // the block the stage waits for is done
  plat::Crew* crew_;
  std::vector<plat::Crew::Job> workers_;
};

}  // namespace compress

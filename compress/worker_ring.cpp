// Worker threads over a ring of slots, handed back in order. A worker that
// claims a slot and sees more waiting wakes the next sleeping worker, so the
// owner, whose thread is the busiest, wakes one only when more slots wait
// than the workers awake will soon take.
#include "compress/worker_ring.h"

#include <utility>

namespace compress {

WorkerRing::WorkerRing(unsigned slots, unsigned workers, Job job, plat::Crew* crew)
    : slots_(slots), worker_count_(workers), job_(std::move(job)), queue_(slots), done_(slots), crew_(crew) {}

WorkerRing::~WorkerRing() {
  stopping_.store(true);
  work_bell_.ring_all();
  for (plat::Crew::Job& worker : workers_) worker.join();
}

std::optional<unsigned> WorkerRing::next_free() const {
  // The counters only grow: with 4 slots, given_ 10 and released_ 7, three are in flight and the
  // next is 10 % 4 = 2.
  if (in_flight() == slots_) return std::nullopt;
  return static_cast<unsigned>(given_ % slots_);
}

void WorkerRing::give(bool with_work) {
  const uint64_t nth = given_++;
  if (!with_work || worker_count_ == 0) {
    if (with_work) job_(static_cast<unsigned>(nth % slots_));
    mark_done(nth);
    return;
  }
  const uint64_t queued = queued_.load();
  queue_[queued % slots_] = nth;
  queued_.store(queued + 1);
  const uint64_t waiting = queued + 1 - claimed_.load();
  if (workers_.size() < worker_count_ && (workers_.empty() || waiting >= kWakeBatch * workers_.size())) {
    awake_.fetch_add(1);  // counted before it runs, so that it is not woken too
    try {
      workers_.push_back(plat::Crew::start(crew_, [this] { work(); }));
    } catch (...) {
      awake_.fetch_sub(1);
      throw;
    }
    return;
  }
  // More wait than the workers awake will soon take: wake one more, which
  // wakes the next if still more wait.
  if (waiting >= kWakeBatch * (awake_.load() + 1)) work_bell_.ring_one();
}

// Stores that the block given nth is done, and rings the owner or the
// stage when it sleeps for that block.
void WorkerRing::mark_done(uint64_t nth) {
  done_[nth % slots_].store(nth + 1);
  if (owner_awaits_.load() == nth + 1) owner_bell_.ring_one();
  if (stage_awaits_.load() == nth + 1) stage_bell_.ring_one();
}

// Waits until the block given nth is done, for the owner or the stage, and
// names it so that the worker that finishes it rings this waiter alone.
// First wakes the workers for the slots held back for a batch: every
// sleeping one for the owner, who has nothing else to do; one for the
// stage, which waits on the workers' heels and would otherwise wake them
// all for a slot or two.
unsigned WorkerRing::wait_until_done(uint64_t nth, bool by_owner) {
  const auto slot = static_cast<unsigned>(nth % slots_);
  if (is_done(nth)) return slot;
  if (queued_.load() != claimed_.load()) {
    if (by_owner) {
      work_bell_.ring_all();
    } else {
      work_bell_.ring_one();
    }
  }
  std::atomic<uint64_t>& awaits = by_owner ? owner_awaits_ : stage_awaits_;
  awaits.store(nth + 1);
  (by_owner ? owner_bell_ : stage_bell_).wait_until([&] { return is_done(nth); });
  awaits.store(0);
  return slot;
}

unsigned WorkerRing::wait_oldest() { return wait_until_done(released_, true); }

unsigned WorkerRing::wait_done(uint64_t nth) { return wait_until_done(nth, false); }

// A released slot keeps its state until it is given again: no thread waits
// for a slot that is not in flight.
void WorkerRing::release_oldest() { ++released_; }

// A worker: claims the queued slots in the order given and runs their jobs;
// sleeps while none waits.
void WorkerRing::work() {
  for (;;) {
    uint64_t claimed = claimed_.load();
    while (!stopping_.load() && claimed < queued_.load()) {
      if (!claimed_.compare_exchange_weak(claimed, claimed + 1)) continue;
      const uint64_t nth = queue_[claimed % slots_];
      if (queued_.load() - (claimed + 1) >= kWakeBatch) work_bell_.ring_one();
      job_(static_cast<unsigned>(nth % slots_));
      mark_done(nth);
      claimed = claimed_.load();
    }
    if (stopping_.load()) return;
    awake_.fetch_sub(1);
    work_bell_.wait_until([&] { return stopping_.load() || claimed_.load() < queued_.load(); });
    awake_.fetch_add(1);
  }
}

}  // namespace compress

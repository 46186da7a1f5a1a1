// Worker threads over a ring of slots, handed back in order.
#include "compress/worker_ring.h"

#include <utility>

namespace compress {

WorkerRing::WorkerRing(unsigned slots, unsigned workers, Job job, plat::Crew* crew)
    : slots_(slots), worker_count_(workers), job_(std::move(job)), state_(slots, State::free),
      queue_(slots), crew_(crew) {}

WorkerRing::~WorkerRing() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  queued_cv_.notify_all();
  for (plat::Crew::Job& worker : workers_) worker.join();
}

std::optional<unsigned> WorkerRing::next_free() const {
  if (in_flight() == slots_) return std::nullopt;
  return static_cast<unsigned>(given_ % slots_);
}

void WorkerRing::give(bool with_work) {
  const auto slot = static_cast<unsigned>(given_ % slots_);
  ++given_;
  if (with_work && worker_count_ == 0) job_(slot);
  if (!with_work || worker_count_ == 0) {
    const std::lock_guard lock(mutex_);
    state_[slot] = State::done;
    return;
  }
  bool wake = false;
  unsigned queued = 0;
  {
    const std::lock_guard lock(mutex_);
    state_[slot] = State::queued;
    queue_[(queue_head_ + queue_len_) % slots_] = slot;
    ++queue_len_;
    queued = queue_len_;
    wake = queue_len_ >= kWakeBatch;
  }
  if (workers_.size() < worker_count_ && (workers_.empty() || queued >= kWakeBatch * workers_.size())) {
    workers_.push_back(plat::Crew::start(crew_, [this] { work(); }));
  }
  if (wake) queued_cv_.notify_one();
}

// Waits under `lock` until `slot` is done, for the owner or the stage, and
// names the slot so that the worker that finishes it wakes this waiter
// alone. First wakes the workers for the slots held back for a batch: every
// sleeping one for the owner, who has nothing else to do; one for the
// stage, which waits on the workers' heels and would otherwise wake them
// all for a slot or two.
void WorkerRing::wait_until_done(unsigned slot, bool by_owner, std::unique_lock<std::mutex>& lock) {
  if (state_[slot] == State::done) return;
  if (queue_len_ != 0) {
    if (by_owner) {
      queued_cv_.notify_all();
    } else {
      queued_cv_.notify_one();
    }
  }
  unsigned& awaited = by_owner ? awaited_ : stage_awaited_;
  std::condition_variable& done = by_owner ? done_cv_ : stage_done_cv_;
  awaited = slot;
  done.wait(lock, [&] { return state_[slot] == State::done; });
  awaited = kNone;
}

unsigned WorkerRing::wait_oldest() {
  const unsigned slot = oldest();
  std::unique_lock lock(mutex_);
  wait_until_done(slot, true, lock);
  return slot;
}

unsigned WorkerRing::wait_done(uint64_t nth) {
  const auto slot = static_cast<unsigned>(nth % slots_);
  std::unique_lock lock(mutex_);
  wait_until_done(slot, false, lock);
  return slot;
}

// A released slot keeps its state until it is given again: no thread waits
// for a slot that is not in flight, so the owner takes no lock here, where
// the workers and the stage would keep it waiting.
void WorkerRing::release_oldest() { ++released_; }

// A worker: takes the queued slots in the order given and runs their jobs.
void WorkerRing::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    queued_cv_.wait(lock, [&] { return stopping_ || queue_len_ != 0; });
    if (stopping_) return;
    const unsigned slot = queue_[queue_head_];
    queue_head_ = (queue_head_ + 1) % slots_;
    --queue_len_;
    lock.unlock();
    job_(slot);
    lock.lock();
    state_[slot] = State::done;
    if (slot == awaited_) done_cv_.notify_one();  // the owner waits for no other slot
    if (slot == stage_awaited_) stage_done_cv_.notify_one();
  }
}

}  // namespace compress

// Worker threads over a ring of slots, handed back in order.
#include "compress/worker_ring.h"

#include <utility>

namespace compress {

WorkerRing::WorkerRing(unsigned slots, unsigned workers, Job job)
    : slots_(slots), worker_count_(workers), job_(std::move(job)), state_(slots, State::free),
      queue_(slots) {}

WorkerRing::~WorkerRing() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  queued_cv_.notify_all();
  for (std::thread& worker : workers_) worker.join();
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
    workers_.emplace_back([this] { work(); });
  }
  if (wake) queued_cv_.notify_one();
}

// Waits under `lock` until `slot` is done, named in `awaited` so that the
// worker that finishes it wakes this waiter alone.
void WorkerRing::wait_until_done(unsigned slot, unsigned& awaited, std::condition_variable& done,
                                 std::unique_lock<std::mutex>& lock) {
  if (state_[slot] == State::done) return;
  if (queue_len_ != 0) queued_cv_.notify_all();  // the slots held back for a batch
  awaited = slot;
  done.wait(lock, [&] { return state_[slot] == State::done; });
  awaited = kNone;
}

unsigned WorkerRing::wait_oldest() {
  const unsigned slot = oldest();
  std::unique_lock lock(mutex_);
  wait_until_done(slot, awaited_, done_cv_, lock);
  return slot;
}

unsigned WorkerRing::wait_done(uint64_t nth) {
  const auto slot = static_cast<unsigned>(nth % slots_);
  std::unique_lock lock(mutex_);
  wait_until_done(slot, stage_awaited_, stage_done_cv_, lock);
  return slot;
}

void WorkerRing::release_oldest() {
  const auto slot = static_cast<unsigned>(released_ % slots_);
  ++released_;
  const std::lock_guard lock(mutex_);
  state_[slot] = State::free;
}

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

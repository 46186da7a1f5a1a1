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

unsigned WorkerRing::wait_oldest() {
  const auto slot = static_cast<unsigned>(released_ % slots_);
  std::unique_lock lock(mutex_);
  if (state_[slot] != State::done) {
    if (queue_len_ != 0) queued_cv_.notify_all();  // the slots held back for a batch
    awaited_ = slot;
    done_cv_.wait(lock, [&] { return state_[slot] == State::done; });
    awaited_ = kNone;
  }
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
  }
}

}  // namespace compress

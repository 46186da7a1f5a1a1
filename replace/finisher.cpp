// The finisher's thread: it waits for a tail, runs it and leaves its result
// for the batch to take.
#include "replace/finisher.h"

#include <system_error>
#include <utility>

namespace replace {

Finisher::~Finisher() {
  if (pending_) (void)wait();
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void Finisher::hand(Tail tail) {
  pending_ = true;
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { serve(); });
    } catch (const std::system_error&) {
      result_ = tail.run();  // no thread: the tail runs here, as the commit would
      return;
    }
  }
  {
    const std::lock_guard lock(mutex_);
    tail_.emplace(std::move(tail));
  }
  changed_.notify_all();
}

Result Finisher::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return result_.has_value(); });
  pending_ = false;
  return *std::exchange(result_, std::nullopt);
}

// Each tail is run and its files closed before its result is left, so that
// nothing of it is still at work once the batch has taken the result.
void Finisher::serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return tail_.has_value() || ending_; });
    if (!tail_) return;
    std::optional<Tail> tail = std::exchange(tail_, std::nullopt);
    lock.unlock();
    Result result = tail->run();
    tail.reset();
    lock.lock();
    result_ = std::move(result);
    changed_.notify_all();
  }
}

}  // namespace replace

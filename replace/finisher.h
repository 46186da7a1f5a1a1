// The finisher of a batch: the commits' tails (replace/tail.h) run on a
// thread of its own, one at a time, while the batch's next file runs its
// road, so that one file's wipe and its sync overlap the next file's pass.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "replace/road_result.h"
#include "replace/tail.h"

namespace replace {

// Holds at most one tail at a time. Its thread starts with the first tail
// handed over; where no thread can be had, a tail runs at once, in hand().
// The thread never calls a road's progress: the bar is the road's thread's.
class Finisher {
 public:
  Finisher() = default;
  // Waits for the pending tail to end, then ends the thread.
  ~Finisher();
  Finisher(const Finisher&) = delete;
  Finisher& operator=(const Finisher&) = delete;

  // Starts `tail`. The tail handed before it must have been waited for.
  void hand(Tail tail);
  // Whether a tail was handed over and not waited for yet.
  [[nodiscard]] bool pending() const { return pending_; }
  // Waits for the pending tail to end and returns its result, as the commit
  // would have returned it. Only while pending().
  [[nodiscard]] Result wait();

 private:
  void serve();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Tail> tail_;      // handed over, not begun
  std::optional<Result> result_;  // of the tail that ended, not yet taken
  bool ending_ = false;
  bool pending_ = false;  // the road's thread's own view, not shared
  std::thread thread_;
};

}  // namespace replace

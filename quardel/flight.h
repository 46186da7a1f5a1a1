// A batch's files in flight at once: the work of each item of a run on a
// small pool of threads, each with its own kit (pass/kit.h) and in it its
// own codec table, and the reports taken back by the batch's thread in the
// items' order.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "pass/kit.h"
#include "platform/process.h"

namespace quardel {

// Runs `work` for the items 0 .. items-1, begun in that order on up to
// `threads` threads, one item at a time on each, with that thread's kit.
// No item is begun once a termination signal is requested: those in
// flight end as their work ends them. Where no thread can be had, each item
// runs on the taker's thread, in take().
template <class Report>
class Flight {
 public:
  using Work = std::function<Report(size_t item, pass::Kit& kit)>;

  Flight(size_t items, size_t threads, Work work) : work_(std::move(work)), reports_(items) {
    threads = std::min(threads, items);
    for (size_t t = 0; t < threads; ++t) {
      try {
        threads_.emplace_back([this] { serve(); });
      } catch (const std::system_error&) {
        break;
      }
    }
  }
  // Waits for the items in flight to end, then for the threads.
  ~Flight() {
    {
      const std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  Flight(const Flight&) = delete;
  Flight& operator=(const Flight&) = delete;

  // The report of `item`, once its work has ended; none for an item that was
  // never begun (nor any after it). Each item is taken once, in order.
  [[nodiscard]] std::optional<Report> take(size_t item) {
    std::unique_lock lock(mutex_);
    if (threads_.empty()) return run_here(item, lock);
    changed_.wait(lock, [&] { return reports_[item].has_value() || (item >= next_ && idle_ == threads_.size()); });
    return std::exchange(reports_[item], std::nullopt);
  }

 private:
  // Each thread begins the next item while any is left and no termination
  // is requested.
  void serve() {
    pass::Kit kit(true, pass::Kit::Table::own);
    std::unique_lock lock(mutex_);
    while (!closed_ && next_ < reports_.size() && plat::termination_requested() == 0) {
      const size_t item = next_++;
      lock.unlock();
      Report report = work_(item, kit);
      lock.lock();
      reports_[item].emplace(std::move(report));
      changed_.notify_all();
    }
    ++idle_;
    changed_.notify_all();
  }

  std::optional<Report> run_here(size_t item, std::unique_lock<std::mutex>& lock) {
    if (item != next_ || plat::termination_requested() != 0) return std::nullopt;
    ++next_;
    lock.unlock();
    return work_(item, own_kit_);
  }

  Work work_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::optional<Report>> reports_;
  size_t next_ = 0;  // the next item to begin
  size_t idle_ = 0;  // threads that begin no more items
  bool closed_ = false;
  pass::Kit own_kit_{true, pass::Kit::Table::own};  // for the items run in take()
  std::vector<std::thread> threads_;  // last: they end before what they use
};

}  // namespace quardel

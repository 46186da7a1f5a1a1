// A crew of parked threads: a task started on the crew runs on an idle
// thread of it, or on a new one when none is idle, so that a task never
// waits behind another (the roads' tasks each last a whole file). Threads
// that finished their task park on a condition variable until the next
// task; the crew joins them all when it ends. A batch keeps one crew for all
// its files, so that a file's threads are those of the file before.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace plat {

class Crew {
  struct Member;

 public:
  using Task = std::function<void()>;

  // A started task, joined like a thread: join() waits for it to end and
  // gives its thread back to the crew. A job that is still joinable joins
  // when it goes. A job of a crew must be joined before the crew ends.
  class Job {
   public:
    Job() = default;
    ~Job() { join(); }
    Job(Job&& other) noexcept;
    Job& operator=(Job&& other) noexcept;  // joins the task this job held first
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    [[nodiscard]] bool joinable() const { return member_ != nullptr || own_.joinable(); }
    void join();

   private:
    friend class Crew;
    Crew* crew_ = nullptr;
    Member* member_ = nullptr;
    std::thread own_;  // a task started with no crew
  };

  Crew();
  // Wakes the parked threads and joins them. Every job must have been
  // joined.
  ~Crew();
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  // Runs `task` on an idle thread, or on a new one when none is idle.
  // Throws std::system_error when a new thread cannot be started.
  [[nodiscard]] Job start(Task task);
  // Runs `task` on `crew`, or on a thread of its own when there is no crew.
  [[nodiscard]] static Job start(Crew* crew, Task task);

  // Threads started so far, and tasks started so far (both only grow).
  [[nodiscard]] unsigned threads_started() const;
  [[nodiscard]] uint64_t tasks_started() const;

 private:
  void park(Member& member);
  void join(Member& member);

  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Member>> members_;  // under mutex_
  uint64_t tasks_ = 0;                            // under mutex_
  bool stopping_ = false;                         // under mutex_
};

}  // namespace plat

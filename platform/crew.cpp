// The crew: each thread is a member that runs one task at a time and is
// idle again only once its job has been joined, so that a job always joins
// its own task.
#include "platform/crew.h"

#include <utility>

namespace plat {

struct Crew::Member {
  enum class State : uint8_t { idle, running, ended };
  State state = State::idle;  // under the crew's mutex
  Task task;                  // under the crew's mutex: the task to run, until it is taken
  std::condition_variable woken;  // a task was given, or the crew stops
  std::condition_variable ended;  // the task has ended
  std::thread thread;
};

Crew::Job::Job(Job&& other) noexcept
    : crew_(std::exchange(other.crew_, nullptr)), member_(std::exchange(other.member_, nullptr)),
      own_(std::move(other.own_)) {}

Crew::Job& Crew::Job::operator=(Job&& other) noexcept {
  if (this != &other) {
    join();
    crew_ = std::exchange(other.crew_, nullptr);
    member_ = std::exchange(other.member_, nullptr);
    own_ = std::move(other.own_);
  }
  return *this;
}

void Crew::Job::join() {
  if (own_.joinable()) own_.join();
  if (member_ == nullptr) return;
  crew_->join(*std::exchange(member_, nullptr));
  crew_ = nullptr;
}

Crew::Crew() = default;

Crew::~Crew() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    for (const std::unique_ptr<Member>& member : members_) member->woken.notify_one();
  }
  for (const std::unique_ptr<Member>& member : members_) member->thread.join();
}

Crew::Job Crew::start(Task task) {
  Job job;
  job.crew_ = this;
  const std::lock_guard lock(mutex_);
  for (const std::unique_ptr<Member>& member : members_) {
    if (member->state == Member::State::idle) {
      job.member_ = member.get();
      break;
    }
  }
  if (job.member_ == nullptr) {
    Member& m = *members_.emplace_back(std::make_unique<Member>());
    try {
      m.thread = std::thread([this, &m] { park(m); });  // waits for the lock until the task is given
    } catch (...) {
      members_.pop_back();
      throw;
    }
    job.member_ = &m;
  }
  job.member_->state = Member::State::running;
  job.member_->task = std::move(task);
  ++tasks_;
  job.member_->woken.notify_one();
  return job;
}

Crew::Job Crew::start(Crew* crew, Task task) {
  if (crew != nullptr) return crew->start(std::move(task));
  Job job;
  job.own_ = std::thread(std::move(task));
  return job;
}

// A member's thread: runs each task it is given, and ends once the crew stops.
void Crew::park(Member& member) {
  std::unique_lock lock(mutex_);
  for (;;) {
    member.woken.wait(lock, [&] { return member.task != nullptr || stopping_; });
    if (member.task == nullptr) return;
    Task task = std::move(member.task);
    member.task = nullptr;
    lock.unlock();
    task();
    task = nullptr;  // what the task holds goes before its job hears that it ended
    lock.lock();
    member.state = Member::State::ended;
    member.ended.notify_all();
  }
}

void Crew::join(Member& member) {
  std::unique_lock lock(mutex_);
  member.ended.wait(lock, [&] { return member.state == Member::State::ended; });
  member.state = Member::State::idle;
}

unsigned Crew::threads_started() const {
  const std::lock_guard lock(mutex_);
  return static_cast<unsigned>(members_.size());
}

uint64_t Crew::tasks_started() const {
  const std::lock_guard lock(mutex_);
  return tasks_;
}

}  // namespace plat

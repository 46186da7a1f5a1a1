// The crew of parked threads: tasks run and their jobs wait for them, a
// thread that finished its task takes the next one, tasks that run at once
// each get a thread, and the crew's threads are gone once it ends.
#include "platform/crew.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <iterator>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

size_t thread_count() {
  const auto tasks = std::filesystem::directory_iterator("/proc/self/task");
  return static_cast<size_t>(std::distance(tasks, std::filesystem::directory_iterator{}));
}

TEST(Crew, JoinWaitsForTheTaskToEnd) {
  plat::Crew crew;
  for (plat::Crew* on : {&crew, static_cast<plat::Crew*>(nullptr)}) {
    SCOPED_TRACE(on != nullptr ? "on the crew" : "on a thread of its own");
    std::atomic<bool> ended{false};
    plat::Crew::Job job = plat::Crew::start(on, [&] {
      std::this_thread::sleep_for(50ms);
      ended = true;
    });
    EXPECT_TRUE(job.joinable());
    job.join();
    EXPECT_TRUE(ended);
    EXPECT_FALSE(job.joinable());
  }
}

TEST(Crew, AJobThatGoesJoinsItsTask) {
  plat::Crew crew;
  std::atomic<bool> ended{false};
  {
    const plat::Crew::Job job = crew.start([&] {
      std::this_thread::sleep_for(50ms);
      ended = true;
    });
  }
  EXPECT_TRUE(ended);
}

TEST(Crew, TasksOneAfterAnotherShareOneThread) {
  plat::Crew crew;
  std::set<std::thread::id> ran_on;
  for (int k = 0; k < 10; ++k) {
    plat::Crew::Job job = crew.start([&] { ran_on.insert(std::this_thread::get_id()); });
    job.join();  // ran_on is the test's again
  }
  EXPECT_EQ(ran_on.size(), 1u);
  EXPECT_NE(*ran_on.begin(), std::this_thread::get_id());
  EXPECT_EQ(crew.threads_started(), 1u);
  EXPECT_EQ(crew.tasks_started(), 10u);
}

// The first task waits for what the second gives: it would wait for ever
// if the second waited for a thread behind it.
TEST(Crew, TasksAtOnceEachHaveAThread) {
  plat::Crew crew;
  std::promise<void> given;
  std::future<void> awaited = given.get_future();
  bool got = false;
  plat::Crew::Job first = crew.start([&] { got = awaited.wait_for(60s) == std::future_status::ready; });
  plat::Crew::Job second = crew.start([&] { given.set_value(); });
  first.join();
  second.join();
  EXPECT_TRUE(got);
  EXPECT_EQ(crew.threads_started(), 2u);
  // Both are idle again: two more at once need no new thread.
  std::promise<void> again;
  std::future<void> awaited_again = again.get_future();
  plat::Crew::Job third = crew.start([&] { got = awaited_again.wait_for(60s) == std::future_status::ready; });
  plat::Crew::Job fourth = crew.start([&] { again.set_value(); });
  third.join();
  fourth.join();
  EXPECT_TRUE(got);
  EXPECT_EQ(crew.threads_started(), 2u);
}

TEST(Crew, ATaskMayStartTasksOfItsOwn) {
  plat::Crew crew;
  std::atomic<int> ran{0};
  plat::Crew::Job outer = crew.start([&] {
    std::vector<plat::Crew::Job> inner;
    for (int k = 0; k < 3; ++k) inner.push_back(crew.start([&] { ++ran; }));
    for (plat::Crew::Job& job : inner) job.join();
    ++ran;
  });
  outer.join();
  EXPECT_EQ(ran, 4);
  EXPECT_LE(crew.threads_started(), 4u);
}

TEST(Crew, AMovedJobJoinsTheTaskItTook) {
  plat::Crew crew;
  std::atomic<bool> first_ended{false};
  std::atomic<bool> second_ended{false};
  plat::Crew::Job moved;
  {
    plat::Crew::Job job = crew.start([&] {
      std::this_thread::sleep_for(50ms);
      first_ended = true;
    });
    moved = std::move(job);
    EXPECT_FALSE(job.joinable());  // NOLINT(bugprone-use-after-move): moved from on purpose
  }
  EXPECT_TRUE(moved.joinable());
  // Assigning joins the task the job held before taking the next.
  moved = crew.start([&] { second_ended = true; });
  EXPECT_TRUE(first_ended);
  moved.join();
  EXPECT_TRUE(second_ended);
}

TEST(Crew, TheCrewsThreadsEndWithIt) {
  const size_t before = thread_count();
  {
    plat::Crew crew;
    std::promise<void> given;
    std::future<void> awaited = given.get_future();
    plat::Crew::Job first = crew.start([&] { (void)awaited.wait_for(60s); });
    plat::Crew::Job second = crew.start([&] { given.set_value(); });
    first.join();
    second.join();
    EXPECT_EQ(thread_count(), before + 2);  // parked, not ended
  }
  EXPECT_EQ(thread_count(), before);
}

}  // namespace

// Children run for the tests: how each way of ending is reported, that all
// their output arrives however much there is and whoever else holds the
// pipe, that one outliving its time is killed, acting on one while it runs
// with none left behind, and the terminal variant.
#include "tests/support/child_process.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>

namespace {

using test_support::ChildEnd;

void say(const std::string& text) { (void)!::write(STDOUT_FILENO, text.data(), text.size()); }

TEST(RunChild, ReportsEachWayOfEndingWithWhatTheChildWrote) {
  struct Case {
    const char* name;
    std::function<int()> body;
    ChildEnd::How how;
    int code;
    std::string output;
  };
  const Case cases[] = {
      {"returns", [] { say("ret"); return 3; }, ChildEnd::How::exited, 3, "ret"},
      {"stdio flushed at the end", [] { std::printf("buffered"); return 0; }, ChildEnd::How::exited, 0,
       "buffered"},
      {"exits itself", []() -> int { say("exit"); std::exit(4); }, ChildEnd::How::exited, 4, "exit"},
      {"killed by a signal", [] { say("sig"); return std::raise(SIGTERM); }, ChildEnd::How::signalled,
       SIGTERM, "sig"},
      {"throws", []() -> int { throw std::runtime_error("in the child"); }, ChildEnd::How::exited,
       test_support::kChildThrew, ""},
  };
  for (const Case& c : cases) {
    const ChildEnd end = test_support::run_child(c.body);
    EXPECT_EQ(end.how, c.how) << c.name << ": " << end;
    EXPECT_EQ(end.code, c.code) << c.name;
    EXPECT_EQ(end.output, c.output) << c.name;
    EXPECT_FALSE(end.core_dumped) << c.name;
  }
}

// A child that writes more than a pipe holds is read while it runs, not
// only after it ends (which it then never would).
TEST(RunChild, ReadsOutputLargerThanAPipeHolds) {
  const std::string big(1 << 20, 'q');
  const ChildEnd end = test_support::run_child([&big] {
    say(big);
    return 0;
  });
  ASSERT_TRUE(end.exited_with(0)) << end;
  EXPECT_EQ(end.output, big);
  EXPECT_GT(end.peak_rss_kib, 0);
}

// Output the test had buffered before the fork is written once, by the
// test, and never again by the child into its own output.
TEST(RunChild, OutputBufferedBeforeTheForkStaysTheTests) {
  std::printf("[written by the test before its child ran] ");
  const ChildEnd end = test_support::run_child([] { return 0; });
  std::printf("\n");
  ASSERT_TRUE(end.exited_with(0)) << end;
  EXPECT_EQ(end.output, "");
}

TEST(RunChild, AChildThatOutlivesItsTimeIsKilled) {
  const ChildEnd end = test_support::run_child(
      []() -> int {
        say("waiting");
        for (;;) ::pause();
      },
      std::chrono::milliseconds(200));
  EXPECT_EQ(end.how, ChildEnd::How::timed_out) << end;
  EXPECT_EQ(end.output, "waiting");
}

// A process the child left behind still holds the output pipe: the child's
// end is reported all the same, without waiting for the pipe to close (which
// here it would not before the child's time ran out, far later).
TEST(RunChild, AGrandchildHoldingTheOutputDoesNotHoldUpTheEnd) {
  const auto timeout = std::chrono::seconds(60);
  const auto start = std::chrono::steady_clock::now();
  const ChildEnd end = test_support::run_child(
      [] {
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
          for (;;) ::pause();
        }
        say(std::to_string(grandchild));
        return grandchild > 0 ? 0 : 1;
      },
      timeout);
  const auto took = std::chrono::steady_clock::now() - start;
  if (end.exited_with(0)) ::kill(static_cast<pid_t>(std::stol(end.output)), SIGKILL);
  EXPECT_TRUE(end.exited_with(0)) << end;
  EXPECT_LT(took, timeout / 2);
}

// Gone and reaped: not even a zombie is left under that id.
bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

[[noreturn]] int wait_for_ever() {
  for (;;) ::pause();
}

// The id given is the running child's: a signal sent to it while it runs
// ends it, and is reported so, whichever signal it is.
TEST(RunChildWhileRunning, ASignalSentToTheChildIsHowItEnds) {
  for (const int signo : {SIGTERM, SIGKILL, SIGUSR1}) {
    pid_t seen = 0;
    const ChildEnd end = test_support::run_child(wait_for_ever, [&](pid_t pid) {
      seen = pid;
      EXPECT_EQ(::kill(pid, signo), 0) << signo;
    });
    EXPECT_TRUE(end.killed_by(signo)) << signo << ": " << end;
    EXPECT_TRUE(gone(seen)) << signo;
  }
}

// Whether the caller leaves the child running or throws, the child is
// killed and waited for before run_child returns.
TEST(RunChildWhileRunning, AChildTheCallerLeavesRunningIsKilledAndReaped) {
  pid_t left = 0;
  const ChildEnd end = test_support::run_child(
      wait_for_ever, [&](pid_t pid) { left = pid; }, std::chrono::milliseconds(200));
  EXPECT_EQ(end.how, ChildEnd::How::timed_out) << end;
  EXPECT_TRUE(gone(left));

  pid_t thrown_from = 0;
  EXPECT_THROW((void)test_support::run_child(wait_for_ever,
                                             [&](pid_t pid) {
                                               thrown_from = pid;
                                               throw std::runtime_error("in the parent");
                                             }),
               std::runtime_error);
  EXPECT_GT(thrown_from, 0);
  EXPECT_TRUE(gone(thrown_from));
}

TEST(RunChildOnTerminal, StandardInputAndOutputAreATerminalOfTheSizeAsked) {
  const ChildEnd end = test_support::run_child_on_terminal(
      [] {
        winsize size{};
        if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) return 1;
        if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 2;
        say(std::to_string(size.ws_col) + "x" + std::to_string(size.ws_row));
        return 0;
      },
      {100, 30});
  ASSERT_TRUE(end.exited_with(0)) << end;
  EXPECT_EQ(end.output, "100x30");
}

}  // namespace

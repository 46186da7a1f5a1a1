// The process's ways out, each shown in a forked child: the hooks run once,
// newest first, and the child ends with the status or signal asked for.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

struct ChildResult {
  int wait_status = 0;
  std::string hook_trace;  // what the hooks wrote, in the order they ran
};

// Runs `body` in a child whose two hooks write 'a' (older) and 'b' (newer)
// to a pipe, and collects its exit and the hooks' trace.
template <typename Body>
ChildResult run_child(Body body) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const int out = fds[1];
    plat::add_restore_hook([out] { (void)!write(out, "a", 1); });
    plat::add_restore_hook([out] { (void)!write(out, "b", 1); });
    body();
    _exit(99);  // body must not return
  }
  close(fds[1]);
  ChildResult result;
  char buf[16];
  ssize_t got;
  while ((got = read(fds[0], buf, sizeof buf)) > 0) result.hook_trace.append(buf, static_cast<size_t>(got));
  close(fds[0]);
  EXPECT_EQ(waitpid(pid, &result.wait_status, 0), pid);
  return result;
}

TEST(ExitProgram, RunsHooksNewestFirstOnceAndExitsWithStatus) {
  for (int status : {0, 1}) {
    ChildResult r = run_child([status] {
      plat::exit_program(status);  // atexit must not run the hooks a second time
    });
    ASSERT_TRUE(WIFEXITED(r.wait_status));
    EXPECT_EQ(WEXITSTATUS(r.wait_status), status);
    EXPECT_EQ(r.hook_trace, "ba");
  }
}

TEST(RestoreHooks, RunOnNormalExit) {
  ChildResult r = run_child([] { std::exit(3); });
  ASSERT_TRUE(WIFEXITED(r.wait_status));
  EXPECT_EQ(WEXITSTATUS(r.wait_status), 3);
  EXPECT_EQ(r.hook_trace, "ba");
}

TEST(RestoreHooks, RunExplicitlyAreForgotten) {
  ChildResult r = run_child([] {
    plat::run_restore_hooks();
    plat::exit_program(0);
  });
  EXPECT_EQ(r.hook_trace, "ba");
}

TEST(TerminationSignal, IsRecordedWakesThePollAndEndsWithThatSignal) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    ChildResult r = run_child([sig] {
      plat::install_termination_handlers();
      if (plat::termination_requested() != 0) plat::exit_program(10);
      kill(getpid(), sig);
      // The handler only records; the process lives on until it asks to end.
      if (plat::termination_requested() != sig) plat::exit_program(11);
      pollfd wake{plat::wake_fd(), POLLIN, 0};
      if (poll(&wake, 1, 5000) != 1) plat::exit_program(12);
      plat::end_on_signal();
    });
    ASSERT_TRUE(WIFSIGNALED(r.wait_status)) << "signal " << sig << " status " << r.wait_status;
    EXPECT_EQ(WTERMSIG(r.wait_status), sig);
    EXPECT_EQ(r.hook_trace, "ba");
  }
}

TEST(TerminationSignal, FirstSignalIsTheOneRecorded) {
  ChildResult r = run_child([] {
    plat::install_termination_handlers();
    kill(getpid(), SIGHUP);
    kill(getpid(), SIGTERM);
    plat::end_on_signal();
  });
  ASSERT_TRUE(WIFSIGNALED(r.wait_status));
  EXPECT_EQ(WTERMSIG(r.wait_status), SIGHUP);
}

// Past the file-size limit a write fails with EFBIG, as on a full disk,
// instead of SIGXFSZ ending the program.
TEST(TerminationSignal, AWritePastTheFileSizeLimitFailsInsteadOfEndingTheProgram) {
  char path[] = "/tmp/process_test.XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ChildResult r = run_child([fd] {
    plat::install_termination_handlers();
    const rlimit small{100, 100};
    if (setrlimit(RLIMIT_FSIZE, &small) != 0) _exit(3);
    char block[200] = {};
    errno = 0;
    const ssize_t n = write(fd, block, sizeof block);  // cut at the limit
    const ssize_t more = write(fd, block, sizeof block);
    _exit(n == 100 && more < 0 && errno == EFBIG ? 0 : 4);
  });
  close(fd);
  unlink(path);
  ASSERT_TRUE(WIFEXITED(r.wait_status)) << "status " << r.wait_status;
  EXPECT_EQ(WEXITSTATUS(r.wait_status), 0);
}

TEST(SystemFigures, AreFromTheRunningSystem) {
  EXPECT_GT(plat::free_memory_bytes(), 1024u * 1024u);
  const double first = plat::seconds_since_start();
  EXPECT_GE(first, 0.0);
  EXPECT_GE(plat::seconds_since_start(), first);
  EXPECT_GT(plat::calendar_seconds(), 1'600'000'000);  // after September 2020
}

}  // namespace

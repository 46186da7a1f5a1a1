// The process's ways out, each shown in a forked child: the hooks run once,
// newest first, the child ends with the status or signal asked for, the
// registered secrets are wiped before the hooks run, and no core is dumped.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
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

// The ways out that skip destructors, as a child reaches them.
struct WayOut {
  const char* name;
  std::function<void()> end;
  bool signalled;
};

const WayOut kWaysOut[] = {
    {"end_on_signal",
     [] {
       plat::install_termination_handlers();
       kill(getpid(), SIGTERM);
       plat::end_on_signal();
     },
     true},
    {"exit_program", [] { plat::exit_program(1); }, false},
};

// Runs a child that holds "12345" in `buffers` buffers, the first `scoped`
// of them registered, then ends through `way`; a restore hook reports what
// the buffers hold when the hooks run. Returns that report.
std::string buffers_at_hook_time(const WayOut& way, int buffers, int scoped) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const int out = fds[1];
    std::array<std::array<unsigned char, 5>, 3> held{};
    for (auto& b : held) b = {'1', '2', '3', '4', '5'};
    std::array<std::optional<plat::SecretScope>, 3> scopes;
    for (int i = 0; i < scoped; ++i) scopes[static_cast<size_t>(i)].emplace(held[static_cast<size_t>(i)]);
    plat::add_restore_hook([out, &held, buffers] {
      for (int i = 0; i < buffers; ++i) (void)!write(out, held[static_cast<size_t>(i)].data(), 5);
    });
    way.end();
    _exit(99);
  }
  close(fds[1]);
  std::string report;
  char buf[64];
  for (ssize_t got; (got = read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<size_t>(got));
  close(fds[0]);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WIFSIGNALED(status), way.signalled) << way.name << " status " << status;
  return report;
}

TEST(SecretScope, EveryWayOutWipesTheRegisteredBuffersBeforeTheHooks) {
  const std::string zeros(5, '\0');
  for (const WayOut& way : kWaysOut) {
    EXPECT_EQ(buffers_at_hook_time(way, 1, 1), zeros) << way.name;
    EXPECT_EQ(buffers_at_hook_time(way, 3, 3), zeros + zeros + zeros) << way.name << ", nested";
    EXPECT_EQ(buffers_at_hook_time(way, 1, 0), "12345") << way.name << ", nothing registered";
  }
}

TEST(SecretScope, AScopeThatEndedNoLongerWipesItsBuffer) {
  std::array<unsigned char, 4> older{'o', 'l', 'd', '!'};
  std::array<unsigned char, 4> middle{'m', 'i', 'd', '!'};
  std::array<unsigned char, 4> newer{'n', 'e', 'w', '!'};
  const plat::SecretScope keep(older);
  {
    std::optional<plat::SecretScope> mid(std::in_place, middle);
    const plat::SecretScope top(newer);
    mid.reset();  // leaves the list from its middle
    plat::wipe_secrets();
    EXPECT_EQ(newer, (std::array<unsigned char, 4>{}));
    EXPECT_EQ(middle, (std::array<unsigned char, 4>{'m', 'i', 'd', '!'}));
  }
  newer = {'n', 'e', 'w', '!'};
  older = {'o', 'l', 'd', '!'};
  plat::wipe_secrets();
  EXPECT_EQ(newer, (std::array<unsigned char, 4>{'n', 'e', 'w', '!'})) << "its scope has ended";
  EXPECT_EQ(older, (std::array<unsigned char, 4>{}));
}

// Exit codes of the child that checks the limits it was left with.
enum CoreCheck { kCoreForbidden = 0, kStillDumpable = 2, kCoreLimitLeft = 3, kNoLimits = 4 };

TEST(ForbidCoreDumps, LeavesTheProcessUndumpableWithACoreLimitOfZero) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // Start from a process that could dump: dumpable, the soft limit raised
    // as far as the hard one allows.
    rlimit lim{};
    if (getrlimit(RLIMIT_CORE, &lim) != 0) _exit(kNoLimits);
    lim.rlim_cur = lim.rlim_max;
    prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    setrlimit(RLIMIT_CORE, &lim);
    plat::forbid_core_dumps();
    if (prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) _exit(kStillDumpable);
    if (getrlimit(RLIMIT_CORE, &lim) != 0) _exit(kNoLimits);
    _exit(lim.rlim_cur == 0 && lim.rlim_max == 0 ? kCoreForbidden : kCoreLimitLeft);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kCoreForbidden);
}

// A SIGQUIT, whose default action dumps core, writes none after the call,
// even where the limit allowed one; the child runs in a directory of its own
// so that a core it did write is found there and removed.
TEST(ForbidCoreDumps, ASigquitThenWritesNoCore) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("process_test_core_" + std::to_string(getpid()));
  std::filesystem::create_directory(dir);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    rlimit lim{};
    getrlimit(RLIMIT_CORE, &lim);
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_CORE, &lim);
    if (chdir(dir.c_str()) != 0) _exit(98);
    plat::forbid_core_dumps();
    std::signal(SIGQUIT, SIG_DFL);
    raise(SIGQUIT);
    _exit(99);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  const bool dir_empty = std::filesystem::is_empty(dir);
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGQUIT);
  EXPECT_FALSE(WCOREDUMP(status));
  EXPECT_TRUE(dir_empty);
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

}  // namespace

// The process's ways out, each shown in a forked child: the hooks run once,
// newest first, the child ends with the status or signal asked for, the
// registered secrets are wiped before the hooks run, and no core is dumped.
#include "platform/process.h"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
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

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::ChildEnd;

// Runs `body` in a child whose two hooks write 'a' (older) and 'b' (newer)
// to its output, and hands back how it ended and the hooks' trace (its
// output, in the order they ran).
template <typename Body>
ChildEnd run_child(Body body) {
  return test_support::run_child([body] {
    plat::add_restore_hook([] { (void)!write(STDOUT_FILENO, "a", 1); });
    plat::add_restore_hook([] { (void)!write(STDOUT_FILENO, "b", 1); });
    body();
    return 99;  // body must not return
  });
}

TEST(ExitProgram, RunsHooksNewestFirstOnceAndExitsWithStatus) {
  for (int status : {0, 1}) {
    const ChildEnd r = run_child([status] {
      plat::exit_program(status);  // atexit must not run the hooks a second time
    });
    ASSERT_TRUE(r.exited()) << r;
    EXPECT_EQ(r.code, status);
    EXPECT_EQ(r.output, "ba");
  }
}

TEST(RestoreHooks, RunOnNormalExit) {
  const ChildEnd r = run_child([] { std::exit(3); });
  ASSERT_TRUE(r.exited()) << r;
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.output, "ba");
}

TEST(RestoreHooks, RunExplicitlyAreForgotten) {
  const ChildEnd r = run_child([] {
    plat::run_restore_hooks();
    plat::exit_program(0);
  });
  EXPECT_EQ(r.output, "ba");
}

TEST(TerminationSignal, IsRecordedWakesThePollAndEndsWithThatSignal) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    const ChildEnd r = run_child([sig] {
      plat::install_termination_handlers();
      if (plat::termination_requested() != 0) plat::exit_program(10);
      kill(getpid(), sig);
      // The handler only records; the process lives on until it asks to end.
      if (plat::termination_requested() != sig) plat::exit_program(11);
      pollfd wake{plat::wake_fd(), POLLIN, 0};
      if (poll(&wake, 1, 5000) != 1) plat::exit_program(12);
      plat::end_on_signal();
    });
    ASSERT_TRUE(r.signalled()) << "signal " << sig << ": " << r;
    EXPECT_EQ(r.code, sig);
    EXPECT_EQ(r.output, "ba");
  }
}

TEST(TerminationSignal, FirstSignalIsTheOneRecorded) {
  const ChildEnd r = run_child([] {
    plat::install_termination_handlers();
    kill(getpid(), SIGHUP);
    kill(getpid(), SIGTERM);
    plat::end_on_signal();
  });
  ASSERT_TRUE(r.signalled()) << r;
  EXPECT_EQ(r.code, SIGHUP);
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
  const ChildEnd end = test_support::run_child([&way, buffers, scoped] {
    std::array<std::array<unsigned char, 5>, 3> held{};
    for (auto& b : held) b = {'1', '2', '3', '4', '5'};
    std::array<std::optional<plat::SecretScope>, 3> scopes;
    for (int i = 0; i < scoped; ++i) scopes[static_cast<size_t>(i)].emplace(held[static_cast<size_t>(i)]);
    plat::add_restore_hook([&held, buffers] {
      for (int i = 0; i < buffers; ++i) (void)!write(STDOUT_FILENO, held[static_cast<size_t>(i)].data(), 5);
    });
    way.end();
    return 99;
  });
  EXPECT_EQ(end.signalled(), way.signalled) << way.name << ": " << end;
  return end.output;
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
  const ChildEnd end = test_support::run_child([] {
    // Start from a process that could dump: dumpable, the soft limit raised
    // as far as the hard one allows.
    rlimit lim{};
    if (getrlimit(RLIMIT_CORE, &lim) != 0) return kNoLimits;
    lim.rlim_cur = lim.rlim_max;
    prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    setrlimit(RLIMIT_CORE, &lim);
    plat::forbid_core_dumps();
    if (prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) return kStillDumpable;
    if (getrlimit(RLIMIT_CORE, &lim) != 0) return kNoLimits;
    return lim.rlim_cur == 0 && lim.rlim_max == 0 ? kCoreForbidden : kCoreLimitLeft;
  });
  ASSERT_TRUE(end.exited()) << end;
  EXPECT_EQ(end.code, kCoreForbidden);
}

// A SIGQUIT, whose default action dumps core, writes none after the call,
// even where the limit allowed one; the child runs in a directory of its own
// so that a core it did write is found there and removed.
TEST(ForbidCoreDumps, ASigquitThenWritesNoCore) {
  const test_support::TempDir dir;
  const ChildEnd end = test_support::run_child([&dir] {
    rlimit lim{};
    getrlimit(RLIMIT_CORE, &lim);
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_CORE, &lim);
    if (chdir(dir.path().c_str()) != 0) return 98;
    plat::forbid_core_dumps();
    std::signal(SIGQUIT, SIG_DFL);
    raise(SIGQUIT);
    return 99;
  });
  ASSERT_TRUE(end.signalled()) << end;
  EXPECT_EQ(end.code, SIGQUIT);
  EXPECT_FALSE(end.core_dumped);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Past the file-size limit a write fails with EFBIG, as on a full disk,
// instead of SIGXFSZ ending the program.
TEST(TerminationSignal, AWritePastTheFileSizeLimitFailsInsteadOfEndingTheProgram) {
  char path[] = "/tmp/process_test.XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const ChildEnd r = run_child([fd] {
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
  ASSERT_TRUE(r.exited()) << r;
  EXPECT_EQ(r.code, 0);
}

}  // namespace

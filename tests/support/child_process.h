// A function run in a forked child process for the tests and benchmarks:
// its standard output captured, every wait bounded, the caller free to act on
// it while it runs, and how it ended (exit status or signal, core, peak
// memory). Without GoogleTest.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>

namespace test_support {

// How long a child may run before it is killed, unless the caller says.
inline constexpr std::chrono::milliseconds kChildTimeout{30000};
// The status of a child whose body threw instead of returning.
inline constexpr int kChildThrew = 125;

struct ChildEnd {
  enum class How { not_started, exited, signalled, timed_out };
  How how = How::not_started;
  int code = -1;             // the exit status (exited) or the signal (signalled)
  bool core_dumped = false;  // signalled, and the kernel wrote a core
  long peak_rss_kib = 0;     // the child's peak resident memory
  std::string output;        // everything the child wrote on its standard output
  std::string error;         // not_started: why it could not be run or waited for

  [[nodiscard]] bool exited() const { return how == How::exited; }
  [[nodiscard]] bool exited_with(int status) const { return exited() && code == status; }
  [[nodiscard]] bool signalled() const { return how == How::signalled; }
  [[nodiscard]] bool killed_by(int signo) const { return signalled() && code == signo; }
};

// "exited with 3", "killed by signal 15", ... for failure messages.
std::ostream& operator<<(std::ostream& os, const ChildEnd& end);

// Runs `body` in a forked child whose standard output is a pipe the parent
// reads to its end; the child ends with the status `body` returns (stdio
// flushed, no atexit handlers), or however `body` itself ends the process.
// A child still running after `timeout` is killed (SIGKILL) and reported as
// timed_out. Standard input and error are the caller's.
[[nodiscard]] ChildEnd run_child(const std::function<int()>& body,
                                 std::chrono::milliseconds timeout = kChildTimeout);

// Whether the process `pid` has ended (gone, or a zombie nobody reaped yet).
[[nodiscard]] bool process_gone(pid_t pid);

// What the parent does with a running child, given its process id.
using WhileRunning = std::function<void(pid_t)>;

// The same, with `while_running` called in the parent on the child's id
// after the fork and before the child is waited for (to signal it once it
// has got somewhere, say); `timeout` counts from when it returns. The output
// is read only afterwards, so a child that fills the pipe meanwhile waits
// for it. If `while_running` throws, the child is killed and reaped before
// the exception goes on.
[[nodiscard]] ChildEnd run_child(const std::function<int()>& body, const WhileRunning& while_running,
                                 std::chrono::milliseconds timeout = kChildTimeout);

// The size a child's pseudo-terminal reports; 0 x 0 leaves the kernel's.
struct TerminalSize {
  int cols = 0;
  int rows = 0;
};

// The same on a new pseudo-terminal of `size`: the child's standard input
// and output are the terminal (not its controlling one), and `output` is
// everything the child wrote to it.
[[nodiscard]] ChildEnd run_child_on_terminal(const std::function<int()>& body, TerminalSize size,
                                             std::chrono::milliseconds timeout = kChildTimeout);

}  // namespace test_support

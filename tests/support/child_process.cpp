// Forks a child for a function, lets the caller act on it while it runs,
// reads what it writes until its end, and waits for it with a deadline after
// which it is killed.
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace test_support {

namespace {

using Clock = std::chrono::steady_clock;

// The two ends of what the child writes to: the parent reads `parent`, the
// child's standard output (and, on a terminal, input) becomes `child`.
struct Channel {
  int parent = -1;
  int child = -1;
  std::string error;  // set when the channel could not be made
};

std::string failure(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

void close_both(const Channel& channel) {
  if (channel.parent >= 0) ::close(channel.parent);
  if (channel.child >= 0) ::close(channel.child);
}

Channel make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {-1, -1, failure("pipe")};
  return {fds[0], fds[1], ""};
}

Channel make_terminal(TerminalSize size) {
  Channel channel;
  channel.parent = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (channel.parent < 0) return {-1, -1, failure("posix_openpt")};
  char name[128];
  if (::grantpt(channel.parent) != 0 || ::unlockpt(channel.parent) != 0 ||
      ::ptsname_r(channel.parent, name, sizeof name) != 0) {
    channel.error = failure("pseudo-terminal set-up");
    close_both(channel);
    return {-1, -1, channel.error};
  }
  channel.child = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (channel.child < 0) {
    channel.error = failure("open of the terminal's slave");
  } else if (size.cols > 0 || size.rows > 0) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(size.cols);
    ws.ws_row = static_cast<unsigned short>(size.rows);
    if (::ioctl(channel.child, TIOCSWINSZ, &ws) != 0) channel.error = failure("TIOCSWINSZ");
  }
  if (!channel.error.empty()) {
    close_both(channel);
    return {-1, -1, channel.error};
  }
  return channel;
}

// In the child: the channel becomes standard output (and input on a
// terminal), then the body runs and its status ends the process.
[[noreturn]] void run_body(const std::function<int()>& body, const Channel& channel, bool terminal) {
  ::close(channel.parent);
  if ((terminal && ::dup2(channel.child, STDIN_FILENO) < 0) || ::dup2(channel.child, STDOUT_FILENO) < 0) {
    ::_exit(127);
  }
  if (channel.child != STDIN_FILENO && channel.child != STDOUT_FILENO) ::close(channel.child);
  int status = kChildThrew;
  try {
    status = body();
  } catch (...) {
    // An exception must not unwind into the test runner's copy in the child.
  }
  std::fflush(nullptr);
  ::_exit(status);
}

// The child's end, when it has come: false while it runs.
bool reap(pid_t pid, ChildEnd& end, bool block) {
  int status = 0;
  rusage usage{};
  pid_t got;
  while ((got = ::wait4(pid, &status, block ? 0 : WNOHANG, &usage)) < 0 && errno == EINTR) {
  }
  if (got == 0) return false;
  if (got < 0) {
    end.how = ChildEnd::How::not_started;
    end.error = failure("wait4");
    return true;
  }
  end.peak_rss_kib = usage.ru_maxrss;
  if (WIFEXITED(status)) {
    end.how = ChildEnd::How::exited;
    end.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    end.how = ChildEnd::How::signalled;
    end.code = WTERMSIG(status);
    end.core_dumped = WCOREDUMP(status);
  }
  return true;
}

// Ends child `pid` at once and waits for it, so that none is left running.
void kill_and_reap(pid_t pid, ChildEnd& end) {
  ::kill(pid, SIGKILL);
  (void)reap(pid, end, true);
}

// Reads what is waiting on `fd` for up to `wait`; false once it has ended.
bool read_some(int fd, std::chrono::milliseconds wait, std::string& out) {
  pollfd p{fd, POLLIN, 0};
  const int ready = ::poll(&p, 1, static_cast<int>(wait.count()));
  if (ready < 0) return errno == EINTR;
  if (ready == 0) return true;
  char buf[4096];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  if (n > 0) {
    out.append(buf, static_cast<size_t>(n));
    return true;
  }
  // End of a pipe, or EIO from a terminal whose slave side has closed.
  return n < 0 && (errno == EINTR || errno == EAGAIN);
}

// Collects the output and the end of child `pid` until both are in, or the
// deadline passes, when the child is killed.
void collect(pid_t pid, int fd, Clock::time_point deadline, ChildEnd& end) {
  bool ended = false;
  bool reading = true;
  while (reading || !ended) {
    if (!ended) ended = reap(pid, end, false);
    const auto now = Clock::now();
    if (now >= deadline) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    if (reading) {
      // Once the child has ended, only what it left behind is read.
      const auto wait = ended ? std::chrono::milliseconds(0) : std::min(left, std::chrono::milliseconds(50));
      std::string more;
      reading = read_some(fd, wait, more);
      if (ended && more.empty()) reading = false;
      end.output += more;
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
    }
  }
  if (ended) return;
  kill_and_reap(pid, end);
  end.how = ChildEnd::How::timed_out;
  end.code = -1;
}

// Calls the caller's `while_running` on the running child; if it throws, the
// child is killed and reaped, its output closed, and the exception goes on.
void act_while_running(const WhileRunning& while_running, pid_t pid, int fd) {
  try {
    while_running(pid);
  } catch (...) {
    ChildEnd ignored;
    kill_and_reap(pid, ignored);
    ::close(fd);
    throw;
  }
}

ChildEnd run(const std::function<int()>& body, const Channel& channel, bool terminal,
             const WhileRunning& while_running, std::chrono::milliseconds timeout) {
  ChildEnd end;
  if (!channel.error.empty()) {
    end.error = channel.error;
    return end;
  }
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t pid = ::fork();
  if (pid < 0) {
    end.error = failure("fork");
    close_both(channel);
    return end;
  }
  if (pid == 0) run_body(body, channel, terminal);
  ::close(channel.child);
  if (while_running) act_while_running(while_running, pid, channel.parent);
  collect(pid, channel.parent, Clock::now() + timeout, end);
  ::close(channel.parent);
  return end;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const ChildEnd& end) {
  switch (end.how) {
    case ChildEnd::How::not_started: return os << "child not run (" << end.error << ")";
    case ChildEnd::How::exited: return os << "child exited with " << end.code;
    case ChildEnd::How::signalled:
      return os << "child killed by signal " << end.code << (end.core_dumped ? " (core dumped)" : "");
    case ChildEnd::How::timed_out: return os << "child killed after its time ran out";
  }
  return os;
}

ChildEnd run_child(const std::function<int()>& body, std::chrono::milliseconds timeout) {
  return run(body, make_pipe(), false, nullptr, timeout);
}

ChildEnd run_child(const std::function<int()>& body, const WhileRunning& while_running,
                   std::chrono::milliseconds timeout) {
  return run(body, make_pipe(), false, while_running, timeout);
}

ChildEnd run_child_on_terminal(const std::function<int()>& body, TerminalSize size,
                               std::chrono::milliseconds timeout) {
  return run(body, make_terminal(size), true, nullptr, timeout);
}

// Whether the process `pid` has ended (gone, or a zombie nobody reaped yet).
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t name_end = line.rfind(')');
  return name_end == std::string::npos || line.compare(name_end + 2, 1, "Z") == 0;
}

}  // namespace test_support

// The process's ways out: restore hooks, termination signals recorded through
// a self-pipe, no core files, and the secrets wiped before any way out.
#include "platform/process.h"

#include <fcntl.h>
#include <string.h>  // explicit_bzero
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <utility>
#include <vector>

namespace plat {
namespace {

// Set by the handler, read by every thread of the roads: a lock-free atomic,
// which a signal handler may store to.
std::atomic<int> g_signal = 0;
static_assert(std::atomic<int>::is_always_lock_free);
int g_wake_read = -1;
int g_wake_write = -1;

constexpr int kTerminationSignals[] = {SIGTERM, SIGHUP, SIGINT};

std::vector<std::function<void()>>& hooks() {
  static std::vector<std::function<void()>> registered;
  return registered;
}

void run_hooks_at_exit() { run_restore_hooks(); }

// Records the first terminating signal and wakes any poll() on wake_fd().
// Only async-signal-safe calls: write() to a non-blocking pipe.
void on_termination_signal(int sig) {
  const int saved_errno = errno;
  int none = 0;
  (void)g_signal.compare_exchange_strong(none, sig);
  if (g_wake_write >= 0) {
    const char byte = 1;
    ssize_t ignored = write(g_wake_write, &byte, 1);  // a full pipe already wakes
    (void)ignored;
  }
  errno = saved_errno;
}

// Creates the self-pipe once; both ends non-blocking and closed on exec.
void ensure_wake_pipe() {
  if (g_wake_read >= 0) return;
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return;
  g_wake_read = fds[0];
  g_wake_write = fds[1];
}

}  // namespace

void add_restore_hook(std::function<void()> hook) {
  // The list is built before atexit is called so that it is destroyed only
  // after the exit-time run of the hooks.
  auto& list = hooks();
  static const bool registered_at_exit = std::atexit(run_hooks_at_exit) == 0;
  (void)registered_at_exit;  // without atexit the other ways out still run them
  list.push_back(std::move(hook));
}

void run_restore_hooks() {
  std::vector<std::function<void()>> pending;
  pending.swap(hooks());
  for (auto it = pending.rbegin(); it != pending.rend(); ++it) (*it)();
}

void install_termination_handlers() {
  ensure_wake_pipe();
  struct sigaction action {};
  action.sa_handler = on_termination_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : kTerminationSignals) sigaction(sig, &action, nullptr);
  std::signal(SIGXFSZ, SIG_IGN);
}

int termination_requested() { return g_signal.load(); }

int wake_fd() {
  ensure_wake_pipe();
  return g_wake_read;
}

void end_on_signal() {
  const int recorded = g_signal.load();
  const int sig = recorded != 0 ? recorded : SIGTERM;
  wipe_secrets();
  run_restore_hooks();
  std::signal(sig, SIG_DFL);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, sig);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  std::raise(sig);
  _exit(128 + sig);  // only if the default action did not end the process
}

void exit_program(int status) {
  wipe_secrets();
  run_restore_hooks();
  std::exit(status);
}

void forbid_core_dumps() {
  const rlimit no_core{0, 0};
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  setrlimit(RLIMIT_CORE, &no_core);
}

namespace {

// The registered secrets, newest first: a list through the scopes themselves,
// so registering allocates nothing.
SecretScope* g_secrets = nullptr;

}  // namespace

SecretScope::SecretScope(std::span<unsigned char> buffer) : buffer_(buffer), next_(g_secrets) {
  g_secrets = this;
}

SecretScope::~SecretScope() {
  SecretScope** link = &g_secrets;
  while (*link != nullptr && *link != this) link = &(*link)->next_;
  if (*link == this) *link = next_;
}

void wipe_secrets() {
  for (const SecretScope* s = g_secrets; s != nullptr; s = s->next_) {
    explicit_bzero(s->buffer_.data(), s->buffer_.size());
  }
}

}  // namespace plat

// The code entry screen ended by a termination signal during its key wait:
// the child ends with that signal and the code buffer holds nothing typed by
// the time the restore hooks run.
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/headless.h"
#include "platform/keycodes.h"
#include "platform/process.h"
#include "quardel/getcode.h"
#include "textui/frame.h"

namespace quardel {
namespace {

struct SignalledEntry {
  int wait_status = 0;
  std::string code_at_hooks;  // the buffer's 6 bytes when the hooks ran
};

// Types `keys` at the code screen in a child; at the key read after them a
// SIGTERM arrives and the wait ends the program, as the terminal's does.
SignalledEntry signal_during_entry(const std::string& keys) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const int out = fds[1];
    plat::install_termination_handlers();
    textui::reset_cursor_state();
    plat::HeadlessConsole console;
    std::array<unsigned char, 6> code{};
    plat::add_restore_hook([out, &code] { (void)!write(out, code.data(), code.size()); });
    console.device.push_text(keys);
    console.device.on_read([&console](const plat::Screen&) {
      if (console.device.keys_left() > 0) return;
      kill(getpid(), SIGTERM);
      if (plat::termination_requested() != 0) plat::end_on_signal();
    });
    static_cast<void>(getcode(2, code, "C:\\LETTER.TXT"));
    _exit(99);  // getcode must not return
  }
  close(fds[1]);
  SignalledEntry result;
  char buf[16];
  for (ssize_t got; (got = read(fds[0], buf, sizeof buf)) > 0;) result.code_at_hooks.append(buf, static_cast<size_t>(got));
  close(fds[0]);
  EXPECT_EQ(waitpid(pid, &result.wait_status, 0), pid);
  return result;
}

TEST(GetcodeSignal, ATerminationDuringTheKeyWaitWipesTheTypedCode) {
  const struct {
    const char* name;
    std::string keys;
  } cases[] = {
      {"three characters typed", "abc"},
      {"four typed, one more after a refused entry", "wxyz\rq"},
      {"five typed, Enter not yet pressed", "12345"},
  };
  for (const auto& c : cases) {
    const SignalledEntry r = signal_during_entry(c.keys);
    ASSERT_TRUE(WIFSIGNALED(r.wait_status)) << c.name << ": status " << r.wait_status;
    EXPECT_EQ(WTERMSIG(r.wait_status), SIGTERM) << c.name;
    EXPECT_EQ(r.code_at_hooks, std::string(6, '\0')) << c.name;
  }
}

}  // namespace
}  // namespace quardel

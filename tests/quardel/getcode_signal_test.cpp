// The code entry screen ended by a termination signal during its key wait:
// the child ends with that signal and the code buffer holds nothing typed by
// the time the restore hooks run.
#include <unistd.h>

#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "platform/keycodes.h"
#include "platform/process.h"
#include "quardel/code.h"
#include "quardel/getcode.h"
#include "tests/support/child_process.h"
#include "tests/support/headless.h"
#include "tests/support/chosen.h"
#include "textui/frame.h"

namespace quardel {
namespace {

// Types `keys` at the code screen in a child; at the key read after them a
// SIGTERM arrives and the wait ends the program, as the terminal's does. The
// child's output is the code buffer's 6 bytes as the restore hooks saw them.
test_support::ChildEnd signal_during_entry(const std::string& keys) {
  return test_support::run_child([&keys] {
    plat::install_termination_handlers();
    textui::reset_cursor_state();
    plat::HeadlessConsole console;
    TypedCode code;  // registered as a secret, as the pipeline's is
    plat::add_restore_hook([&code] { (void)!write(STDOUT_FILENO, code.typed().data(), code.typed().size()); });
    console.device.push_text(keys);
    console.device.on_read([&console](const plat::Screen&) {
      if (console.device.keys_left() > 0) return;
      kill(getpid(), SIGTERM);
      if (plat::termination_requested() != 0) plat::end_on_signal();
    });
    static_cast<void>(getcode(2, code.typed(), test_support::chosen_file("C:\\LETTER.TXT")));
    return 99;  // getcode must not return
  });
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
    const test_support::ChildEnd end = signal_during_entry(c.keys);
    ASSERT_TRUE(end.signalled()) << c.name << ": " << end;
    EXPECT_EQ(end.code, SIGTERM) << c.name;
    EXPECT_EQ(end.output, std::string(6, '\0')) << c.name;
  }
}

}  // namespace
}  // namespace quardel

// One operation typed into the screens of a program running in a terminal
// session: the file picked by its first letter, the action menu's choice and
// the code.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/terminal_session.h"

namespace test_support {

// From the browser: picks the file whose name starts with `letter`, then
// chooses `choice` in the action menu and types `code` and Enter.
inline void run_operation(TmuxSession& s, char letter, char choice, const std::string& code) {
  s.type(std::string(1, letter));
  s.send_keys({"Enter"});
  ASSERT_TRUE(s.wait_for_text("Press the boxed key to make a selection"));
  s.type(std::string(1, choice));
  ASSERT_TRUE(s.wait_for_text("The encryption code must be 5 characters long:"));
  s.type(code);
  s.send_keys({"Enter"});
}

// The whole visit: waits for the browser, runs the operation, expects the
// browser back without a wrong-code notice, and leaves with Esc (status 0).
inline void operate_and_leave(TmuxSession& s, char letter, char choice, const std::string& code) {
  ASSERT_TRUE(s.wait_for_text("select a file to process", std::chrono::seconds(30)))
      << s.screen_text();
  run_operation(s, letter, choice, code);
  ASSERT_TRUE(s.wait_for_text("select a file to process")) << s.screen_text();
  EXPECT_FALSE(s.screen_contains("Wrong code!"));
  s.send_keys({"Escape"});
  EXPECT_EQ(s.wait_for_exit(), 0);
}

}  // namespace test_support

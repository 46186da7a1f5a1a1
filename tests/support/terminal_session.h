// A built program run in a real terminal for the tests that drive whole
// programs: a detached tmux session on its own server socket, driven with
// real keys and read back as text; every wait is bounded.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

class TmuxSession {
 public:
  // Starts `command` (run by sh) in `cwd` on a width x height terminal.
  // The pane stays after the program ends so its exit status can be read.
  TmuxSession(const std::string& command, const std::string& cwd, int width = 80,
              int height = 25);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Sends tmux key names ("F10", "Up", "Escape", "Enter", "Space", "M-n")
  // or, with literal, the text as typed characters.
  void send_keys(const std::vector<std::string>& keys);
  void type(const std::string& text);
  // Sends raw bytes, given as hex digits ("fc"), as a terminal would send
  // them in a character set other than UTF-8.
  void send_bytes(const std::string& hex);

  // The visible screen as lines of text, without trailing blanks.
  [[nodiscard]] std::vector<std::string> screen() const;
  // The same, as one text with a line end after each line.
  [[nodiscard]] std::string screen_text() const;
  // The visible screen with the terminal's colour escape sequences.
  [[nodiscard]] std::string screen_with_colours() const;
  [[nodiscard]] bool screen_contains(const std::string& text) const;
  // Waits until the screen shows `text`; false after `timeout`.
  [[nodiscard]] bool wait_for_text(const std::string& text,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // Waits for whichever of two texts shows first: 0 or 1, or -1 on timeout.
  [[nodiscard]] int wait_for_either(const std::string& a, const std::string& b,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // Waits until the screen no longer changes for a short while.
  void wait_until_quiet() const;

  void resize(int width, int height);
  // Sends a signal to the program running in the pane.
  void signal_program(int signo) const;
  // Waits for the program to end; its exit status, or nothing on timeout.
  // A program ended by a signal reports 128 + the signal number, as a shell does.
  [[nodiscard]] std::optional<int> wait_for_exit(
      std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // The terminal modes the program left behind, as `stty -g` (after it ended).
  [[nodiscard]] std::string tty_modes() const;
  [[nodiscard]] std::string initial_tty_modes() const { return initial_modes_; }

 private:
  [[nodiscard]] std::string tmux(const std::string& args) const;
  [[nodiscard]] std::string pane_format(const std::string& format) const;
  [[nodiscard]] std::string state_path(const std::string& when) const;

  std::string socket_;
  std::string initial_modes_;
};

// Runs a shell command and returns what it printed on standard output.
std::string run_and_capture(const std::string& command);
// Quotes a text for sh.
[[nodiscard]] std::string shell_quote(const std::string& s);

}  // namespace test_support

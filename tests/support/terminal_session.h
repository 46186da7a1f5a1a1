// A program run in a real terminal for the tests that drive whole programs:
// a detached tmux session on a server of its own, driven with real keys and
// read back as text and colours. The server, its socket and every file the
// session made are gone when the session object is, and also when the test
// process dies before that (a watcher process ends the server then).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// The terminal a session's program runs on.
struct TerminalOptions {
  int width = 80;
  int height = 25;
  std::string term;    // the pane's TERM (tmux's default-terminal); empty: tmux's default
  std::string locale;  // LC_ALL for tmux and the pane; empty: the test's own
  // After the program ends the pane's shell waits instead of ending, so the
  // pane keeps the terminal exactly as the program left it (a dead pane
  // shows tmux's own cursor and notice).
  bool hold = false;
};

class TmuxSession {
 public:
  // Starts `command` (run by sh) in `cwd` on a width x height terminal.
  // The pane stays after the program ends so its exit status can be read.
  // The command finds a directory of the session's own in $SESSION_DIR.
  TmuxSession(const std::string& command, const std::string& cwd, int width = 80,
              int height = 25);
  TmuxSession(const std::string& command, const std::string& cwd, const TerminalOptions& terminal);
  // Ends the server and removes its socket and the session's directory.
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Sends tmux key names ("F10", "Up", "Escape", "Enter", "Space", "M-n")
  // one at a time; `type` sends the text as typed characters (a UTF-8
  // sequence as one character).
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
  // The waits below each wait for a change: a text that the screen must come
  // to show (one that is not on it before the keys that bring it), a text
  // that must go, or the program having taken the keys. A wait for a text
  // that is already there returns at once, before the program has acted.
  //
  // Waits until the screen shows `text`; false after `timeout`.
  [[nodiscard]] bool wait_for_text(const std::string& text,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // Waits until the screen no longer shows `text`; false after `timeout`.
  [[nodiscard]] bool wait_until_gone(const std::string& text,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // Waits for whichever of two texts shows first: 0 or 1, or -1 on timeout.
  [[nodiscard]] int wait_for_either(const std::string& a, const std::string& b,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // Waits until the program has read every key sent so far and waits for
  // the next one (asleep in poll with nothing left to read on its
  // terminal): then keys that must change nothing have had their chance.
  // A lone Esc is a key only once the escape delay has passed. False after
  // `timeout`, or when the program is gone.
  [[nodiscard]] bool wait_until_keys_taken(std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // A tmux format expanded for the pane ("#{cursor_x}", "#{alternate_on}").
  [[nodiscard]] std::string display(const std::string& format) const;

  void resize(int width, int height);
  // Closes the terminal as closing its window does: the pane is killed, so
  // the program's terminal hangs up (the session and its server end too).
  void hang_up();
  // Sends a signal to the program running in the pane.
  void signal_program(int signo) const;
  // The program's process id while it runs, or -1.
  [[nodiscard]] pid_t program_pid() const;
  // Waits for the program to end; its exit status, or nothing on timeout.
  // A program ended by a signal reports 128 + the signal number, as a shell does.
  [[nodiscard]] std::optional<int> wait_for_exit(
      std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // The terminal modes the program left behind, as `stty -g` (after it ended).
  [[nodiscard]] std::string tty_modes() const;
  [[nodiscard]] std::string initial_tty_modes() const { return initial_modes_; }
  // The pane's terminal modes now, as `stty -g` (while the program runs).
  [[nodiscard]] std::string current_tty_modes() const;

  // The session's own directory ($SESSION_DIR for the command).
  [[nodiscard]] const std::string& dir() const { return dir_; }

 private:
  [[nodiscard]] std::string tmux(const std::string& args) const;
  [[nodiscard]] std::string state_path(const std::string& when) const;
  void start_watcher();
  void write_config(const TerminalOptions& terminal) const;

  std::string dir_;
  std::string socket_;
  std::string locale_;
  std::string initial_modes_;
  int watcher_pipe_ = -1;
  pid_t watcher_ = -1;
};

// Runs a shell command and returns what it printed on standard output.
std::string run_and_capture(const std::string& command);
// Quotes a text for sh.
[[nodiscard]] std::string shell_quote(const std::string& s);

}  // namespace test_support

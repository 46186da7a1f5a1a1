// A program on a real terminal for the copies' tests: a detached tmux session
// on a socket of its own, read back as text; every wait is bounded.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace quarinit::testing {

class Terminal {
 public:
  // Runs `command` (by sh) in `cwd` on a width x height terminal.
  Terminal(const std::string& command, const std::string& cwd, int width = 80, int height = 25);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Sends one tmux key name ("Escape", "Enter").
  void send_key(const std::string& key) const;
  [[nodiscard]] std::string screen() const;
  [[nodiscard]] bool wait_for_text(const std::string& text, std::chrono::milliseconds timeout) const;
  // Waits for whichever of two texts shows first: 0 or 1, or -1 on timeout.
  [[nodiscard]] int wait_for_either(const std::string& a, const std::string& b,
                                    std::chrono::milliseconds timeout) const;
  // The command's exit status, or nothing if it has not ended in time.
  [[nodiscard]] std::optional<int> wait_for_exit(std::chrono::milliseconds timeout) const;

 private:
  [[nodiscard]] std::string tmux(const std::string& args) const;
  std::string socket_;
  std::string status_file_;
};

// Quotes a text for sh.
[[nodiscard]] std::string shell_quote(const std::string& s);

}  // namespace quarinit::testing

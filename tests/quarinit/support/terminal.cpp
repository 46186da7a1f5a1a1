// Drives tmux through its command line for the copies' tests.
#include "tests/quarinit/support/terminal.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace quarinit::testing {

namespace {

// Reads the command's standard output to its end and drops its exit status, so a command that
// fails silently looks like one that printed nothing.
std::string capture(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run: " + command);
  std::string out;
  std::array<char, 4096> buf{};
  size_t n = 0;
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
  pclose(pipe);
  return out;
}

template <typename Done>
bool poll_until(std::chrono::milliseconds timeout, Done done) {
  // The condition is tested before the clock, so it runs at least once even with a zero timeout,
  // and once more after the last sleep.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  // A quote cannot be escaped inside single quotes, so each one closes the text, adds \' and
  // reopens it: it's becomes 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

Terminal::Terminal(const std::string& command, const std::string& cwd, int width, int height) {
  static std::atomic<int> counter{0};
  // The process id separates test programs running side by side, the counter the terminals within
  // one.
  socket_ = "quarinit-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  status_file_ = "/tmp/" + socket_ + ".status";
  // A file left under a reused process id would otherwise be taken for this command's status.
  std::remove(status_file_.c_str());
  // The status goes to a temporary name first, so it is read only when whole.
  const std::string script = command + "; echo $? > " + shell_quote(status_file_ + ".tmp") +
                             "; mv " + shell_quote(status_file_ + ".tmp") + " " +
                             shell_quote(status_file_) + "; sleep 30";
  // The script is quoted twice, once for the inner sh -c and once for the shell popen starts. Its
  // closing sleep keeps the session, and so the last screen, readable for a while after the
  // command ends.
  static_cast<void>(tmux("-f /dev/null new-session -d -x " + std::to_string(width) + " -y " +
                         std::to_string(height) + " -c " + shell_quote(cwd) + " " +
                         shell_quote("sh -c " + shell_quote(script))));
  // The status line would take a row from the height asked for.
  static_cast<void>(tmux("set-option -g status off"));
  static_cast<void>(tmux("set-option -g escape-time 0"));
}

Terminal::~Terminal() {
  static_cast<void>(tmux("kill-server"));
  std::remove(status_file_.c_str());
}

std::string Terminal::tmux(const std::string& args) const {
  return capture("tmux -L " + socket_ + " " + args + " 2>/dev/null");
}

void Terminal::send_key(const std::string& key) const {
  static_cast<void>(tmux("send-keys -t 0 " + shell_quote(key)));
}

std::string Terminal::screen() const { return tmux("capture-pane -p -t 0"); }

bool Terminal::wait_for_text(const std::string& text, std::chrono::milliseconds timeout) const {
  return poll_until(timeout, [&] { return screen().find(text) != std::string::npos; });
}

int Terminal::wait_for_either(const std::string& a, const std::string& b,
                              std::chrono::milliseconds timeout) const {
  int which = -1;
  poll_until(timeout, [&] {
    const std::string now = screen();
    // When both texts are on the same screen, the first one wins and the result is 0.
    which = now.find(a) != std::string::npos ? 0 : now.find(b) != std::string::npos ? 1 : -1;
    return which >= 0;
  });
  return which;
}

std::optional<int> Terminal::wait_for_exit(std::chrono::milliseconds timeout) const {
  std::optional<int> status;
  poll_until(timeout, [&] {
    std::ifstream in(status_file_);
    int value = 0;
    // Until the file has been moved into place the extraction fails, status stays empty and
    // polling goes on.
    if (in >> value) status = value;
    return status.has_value();
  });
  return status;
}

}  // namespace quarinit::testing

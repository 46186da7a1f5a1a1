// Drives tmux through its command line; every wait is bounded.
#include "tests/support/terminal_session.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace test_support {

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

namespace {

std::string unique_socket() {
  static std::atomic<int> counter{0};
  return "quardel-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

}  // namespace

std::string run_and_capture(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run: " + command);
  std::array<char, 4096> buf{};
  size_t n = 0;
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
  pclose(pipe);
  return out;
}

TmuxSession::TmuxSession(const std::string& command, const std::string& cwd, int width,
                         int height)
    : socket_(unique_socket()) {
  // The pane's shell records the tty modes before the program starts and
  // after it ends, so a test can compare what the program leaves behind.
  std::string modes_file = state_path("before");
  std::string script = "stty -g > " + shell_quote(modes_file) + "; " + command +
                       "; status=$?; stty -g > " + shell_quote(state_path("after")) + "; echo $status > " +
                       shell_quote(state_path("status")) + "; exit $status";
  (void)tmux("-f /dev/null new-session -d -x " + std::to_string(width) + " -y " +
             std::to_string(height) + " -c " + shell_quote(cwd) + " " + shell_quote("sh -c " + shell_quote(script)));
  (void)tmux("set-option -g remain-on-exit on");
  (void)tmux("set-option -g status off");
  (void)tmux("set-option -g escape-time 0");
  for (int i = 0; i < 100 && initial_modes_.empty(); ++i) {
    initial_modes_ = run_and_capture("cat " + shell_quote(modes_file) + " 2>/dev/null");
    if (initial_modes_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::remove(modes_file.c_str());
}

TmuxSession::~TmuxSession() {
  // tmux leaves its socket behind when the server is killed.
  std::string socket_path = tmux("display-message -p '#{socket_path}'");
  while (!socket_path.empty() && socket_path.back() == '\n') socket_path.pop_back();
  (void)tmux("kill-server");
  if (!socket_path.empty()) std::remove(socket_path.c_str());
  std::remove(state_path("after").c_str());
  std::remove(state_path("status").c_str());
}

std::string TmuxSession::state_path(const std::string& when) const {
  return "/tmp/" + socket_ + "." + when + ".modes";
}

std::string TmuxSession::tmux(const std::string& args) const {
  return run_and_capture("tmux -L " + socket_ + " " + args + " 2>/dev/null");
}

std::string TmuxSession::pane_format(const std::string& format) const {
  std::string out = tmux("display-message -p -t 0 " + shell_quote(format));
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

void TmuxSession::send_keys(const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    (void)tmux("send-keys -t 0 " + shell_quote(key));
    // One key at a time, so that the program sees separate keys rather than
    // one burst that could read as a single escape sequence.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }
}

void TmuxSession::send_bytes(const std::string& hex) {
  (void)tmux("send-keys -t 0 -H " + shell_quote(hex));
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
}

void TmuxSession::type(const std::string& text) {
  for (char c : text) {
    (void)tmux("send-keys -t 0 -l " + shell_quote(std::string(1, c)));
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
}

std::vector<std::string> TmuxSession::screen() const {
  std::istringstream in(tmux("capture-pane -p -t 0"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string TmuxSession::screen_text() const {
  std::string text;
  for (const std::string& line : screen()) text += line + "\n";
  return text;
}

std::string TmuxSession::screen_with_colours() const { return tmux("capture-pane -p -e -t 0"); }

bool TmuxSession::screen_contains(const std::string& text) const {
  for (const std::string& line : screen()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

bool TmuxSession::wait_for_text(const std::string& text, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (screen_contains(text)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Show what was there instead, for the failure message.
  std::fprintf(stderr, "screen while waiting for \"%s\":\n", text.c_str());
  for (const std::string& line : screen()) std::fprintf(stderr, "|%s\n", line.c_str());
  return false;
}

int TmuxSession::wait_for_either(const std::string& a, const std::string& b,
                                 std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (screen_contains(a)) return 0;
    if (screen_contains(b)) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

void TmuxSession::wait_until_quiet() const {
  std::string last = tmux("capture-pane -p -e -t 0");
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string now = tmux("capture-pane -p -e -t 0");
    if (now == last) return;
    last = now;
  }
}

void TmuxSession::resize(int width, int height) {
  (void)tmux("resize-window -t 0 -x " + std::to_string(width) + " -y " + std::to_string(height));
}

void TmuxSession::signal_program(int signo) const {
  // The pane runs a shell that waits for the program: signal its children.
  std::string pid = pane_format("#{pane_pid}");
  if (!pid.empty()) (void)run_and_capture("pkill -" + std::to_string(signo) + " -P " + pid);
}

std::optional<int> TmuxSession::wait_for_exit(std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string status = run_and_capture("cat " + shell_quote(state_path("status")) + " 2>/dev/null");
    if (!status.empty()) return std::stoi(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

std::string TmuxSession::tty_modes() const {
  return run_and_capture("cat " + shell_quote(state_path("after")) + " 2>/dev/null");
}

}  // namespace test_support

// Drives tmux through its command line, on a socket inside a directory of the
// session's own; every wait is bounded. A watcher process, started before
// the server, ends the server and removes the directory as soon as the
// session closes its pipe: in the destructor, or when the process dies.
#include "tests/support/terminal_session.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// Runs a program in a detached tmux server and lets a test type into it and read its screen.
// Nearly everything goes through tmux(), which builds a shell command and returns its output. The
// pane's script leaves the tty modes and the exit status as files in the session directory, and
// the waits poll those files or the captured screen. The watcher is told to clean up by the
// closing of a pipe, so the write end must not leak into other processes.
extern char** environ;

namespace test_support {

namespace fs = std::filesystem;

// Inside single quotes the shell treats no character as special, so only the quote itself needs
// work: close, add an escaped quote, reopen. The text it's becomes 'it'\''s'. Quoted results can
// be quoted again, which the constructor relies on.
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

// Blocks until the command closes its output. The exit status is dropped, so to callers a failed
// command looks like one that printed nothing.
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

namespace {

std::string make_session_dir() {
  std::string pattern = (fs::temp_directory_path() / "quardel-tmux-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  return pattern;
}

std::string without_line_end(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
size_t sequence_length(unsigned char lead) {
  // Tested from the highest bound down, since a lead of 0xF0 passes the lower tests too. 0xE2
  // gives 3, 0xC3 gives 2, and a continuation byte such as 0x82 gives 1.
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

TmuxSession::TmuxSession(const std::string& command, const std::string& cwd, int width,
                         int height)
    : TmuxSession(command, cwd, TerminalOptions{width, height, "", "", false}) {}

TmuxSession::TmuxSession(const std::string& command, const std::string& cwd,
                         const TerminalOptions& terminal)
    : dir_(make_session_dir()), socket_(dir_ + "/socket"), locale_(terminal.locale) {
  start_watcher();
  write_config(terminal);
  // The pane's shell records the tty modes before the program starts and
  // after it ends, so a test can compare what the program leaves behind.
  const std::string modes_file = state_path("before");
  const std::string script = "SESSION_DIR=" + shell_quote(dir_) + "; export SESSION_DIR; stty -g > " +
                             shell_quote(modes_file) + "; " + command + "; status=$?; stty -g > " +
                             shell_quote(state_path("after")) + "; echo $status > " +
                             shell_quote(state_path("status")) +
                             (terminal.hold ? "; exec sleep 3600" : "; exit $status");
  (void)tmux("-f " + shell_quote(dir_ + "/tmux.conf") + " new-session -d -x " +
             std::to_string(terminal.width) + " -y " + std::to_string(terminal.height) + " -c " +
             shell_quote(cwd) + " " + shell_quote("sh -c " + shell_quote(script)));
  // Within the limit of every other wait of a session: a loaded machine
  // may take seconds to start the pane's shell.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (initial_modes_.empty() && std::chrono::steady_clock::now() < deadline) {
    initial_modes_ = run_and_capture("cat " + shell_quote(modes_file) + " 2>/dev/null");
    if (initial_modes_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TmuxSession::~TmuxSession() {
  // Closing the pipe ends the watcher's cat, and waiting for the watcher means the server and
  // directory have been dealt with before the destructor returns. Without a watcher, the same two
  // steps are done here.
  if (watcher_ > 0) {
    ::close(watcher_pipe_);
    int status = 0;
    while (::waitpid(watcher_, &status, 0) < 0 && errno == EINTR) {
    }
    return;
  }
  (void)tmux("kill-server");
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

// The watcher blocks reading a pipe whose only writer is this process; at
// end of file it ends the server and removes the directory. It runs in a
// session of its own, so a signal to the test's process group spares it.
void TmuxSession::start_watcher() {
  int fds[2];
  // Close-on-exec keeps both ends out of the other programs this process starts. A stray copy of
  // the write end would keep cat from seeing end of file. The copy made onto standard input below
  // does not inherit the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  const std::string cleanup = "cat; tmux -S \"$1\" kill-server; rm -rf \"$2\"";
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  // The second sh becomes $0, which makes the socket $1 and the directory $2. Passed as arguments,
  // they need no quoting inside the script.
  std::array<char*, 7> argv = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                               const_cast<char*>(cleanup.c_str()), const_cast<char*>("sh"),
                               socket_.data(), dir_.data(), nullptr};
  const int spawned = posix_spawn(&watcher_, "/bin/sh", &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[0]);
  // posix_spawn returns an error number rather than -1. The -1 stored here sends the destructor
  // down its own cleanup path.
  if (spawned != 0) {
    watcher_ = -1;
    ::close(fds[1]);
    return;
  }
  watcher_pipe_ = fds[1];
}

void TmuxSession::write_config(const TerminalOptions& terminal) const {
  std::ofstream conf(dir_ + "/tmux.conf");
  // remain-on-exit keeps the last screen readable after the program ends, the missing status line
  // leaves the full height to the pane, and a zero escape-time makes tmux pass on an Escape
  // without waiting for more.
  conf << "set -g remain-on-exit on\n"
       << "set -g status off\n"
       << "set -g escape-time 0\n";
  if (!terminal.term.empty()) conf << "set -g default-terminal " << terminal.term << "\n";
}

std::string TmuxSession::state_path(const std::string& when) const { return dir_ + "/" + when; }

std::string TmuxSession::tmux(const std::string& args) const {
  const std::string env = locale_.empty() ? "" : "env LC_ALL=" + shell_quote(locale_) + " ";
  // The socket picks this session's own server on each call. Error output is discarded, so a call
  // to a dead server returns an empty string.
  return run_and_capture(env + "tmux -S " + shell_quote(socket_) + " " + args + " 2>/dev/null");
}

std::string TmuxSession::display(const std::string& format) const {
  return without_line_end(tmux("display-message -p -t 0 " + shell_quote(format)));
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

// Sent with -l, so text that happens to be a key name, such as Enter, is typed as letters. Cutting
// at UTF-8 boundaries keeps a multi-byte character in one piece.
void TmuxSession::type(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const size_t length = sequence_length(static_cast<unsigned char>(text[i]));
    (void)tmux("send-keys -t 0 -l " + shell_quote(text.substr(i, length)));
    i += length;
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

// Searches row by row, so text that wraps onto the next row is not found.
bool TmuxSession::screen_contains(const std::string& text) const {
  for (const std::string& line : screen()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

bool TmuxSession::wait_for_text(const std::string& text, std::chrono::milliseconds timeout) const {
  // The screen is looked at only while time is left, so a timeout of zero returns false without a
  // look.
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
    // If both texts are showing, a wins. Each check captures the screen afresh, so b may be found
    // on a later screen than the one searched for a.
    if (screen_contains(a)) return 0;
    if (screen_contains(b)) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

bool TmuxSession::wait_until_gone(const std::string& text, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!screen_contains(text)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::fprintf(stderr, "screen still showing \"%s\":\n", text.c_str());
  for (const std::string& line : screen()) std::fprintf(stderr, "|%s\n", line.c_str());
  return false;
}

namespace {

// The only child of `pid`, or -1 when it has none or several.
pid_t only_child(pid_t pid) {
  const std::string children = run_and_capture("pgrep -P " + std::to_string(pid));
  if (children.empty()) return -1;
  const size_t end = children.find('\n');
  if (end != std::string::npos && end + 1 < children.size()) return -1;
  return static_cast<pid_t>(std::stol(children));
}

// Whether the process sleeps in poll (or select): where a program that
// reads keys waits for the next one.
bool asleep_in_poll(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t name_end = line.rfind(')');
  if (name_end == std::string::npos || line.compare(name_end, 3, ") S") != 0) return false;
  std::ifstream wchan_file("/proc/" + std::to_string(pid) + "/wchan");
  std::string wchan;
  std::getline(wchan_file, wchan);
  return wchan.find("poll") != std::string::npos || wchan.find("select") != std::string::npos;
}

// The bytes typed on the terminal `tty` that no program has read yet, or
// -1 when that cannot be told.
int unread_input(const std::string& tty) {
  const int fd = ::open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  int pending = -1;
  if (::ioctl(fd, FIONREAD, &pending) != 0) pending = -1;
  ::close(fd);
  return pending;
}

}  // namespace

bool TmuxSession::wait_until_keys_taken(std::chrono::milliseconds timeout) const {
  // The server has written the keys sent before it answers this later
  // command, so from here on they are on the terminal or read.
  const std::string tty = display("#{pane_tty}");
  if (tty.empty()) return false;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    pid_t program = program_pid();
    if (program < 0) return false;
    for (pid_t child = only_child(program); child > 0; child = only_child(child)) program = child;
    if (unread_input(tty) == 0 && asleep_in_poll(program)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::fprintf(stderr, "the program did not come to wait for a key\n");
  return false;
}

void TmuxSession::resize(int width, int height) {
  (void)tmux("resize-window -t 0 -x " + std::to_string(width) + " -y " + std::to_string(height));
}

void TmuxSession::hang_up() { (void)tmux("kill-pane"); }

void TmuxSession::signal_program(int signo) const {
  // The pane runs a shell that waits for the program: signal its children.
  std::string pid = display("#{pane_pid}");
  if (!pid.empty()) (void)run_and_capture("pkill -" + std::to_string(signo) + " -P " + pid);
}

pid_t TmuxSession::program_pid() const {
  const std::string shell = display("#{pane_pid}");
  if (shell.empty()) return -1;
  const std::string child = without_line_end(run_and_capture("pgrep -P " + shell));
  // pgrep prints one pid per line, so a line end left after trimming means several children. That
  // gives -1, as does having none.
  return child.empty() || child.find('\n') != std::string::npos ? -1 : static_cast<pid_t>(std::stol(child));
}

std::optional<int> TmuxSession::wait_for_exit(std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string status = run_and_capture("cat " + shell_quote(state_path("status")) + " 2>/dev/null");
    // An empty result means the file is absent or has just been created and not yet filled, so
    // polling goes on. stoi stops at the line end: "3\n" gives 3.
    if (!status.empty()) return std::stoi(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

std::string TmuxSession::tty_modes() const {
  return run_and_capture("cat " + shell_quote(state_path("after")) + " 2>/dev/null");
}

std::string TmuxSession::current_tty_modes() const {
  // Asks the pane's terminal directly, so it works while the program is still running, whereas
  // tty_modes() has nothing until the command has ended.
  const std::string tty = display("#{pane_tty}");
  return tty.empty() ? std::string() : run_and_capture("stty -F " + shell_quote(tty) + " -g");
}

}  // namespace test_support

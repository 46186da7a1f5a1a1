// The terminal presenter and key source, seen from outside: a probe program
// runs in a tmux pane at 80x25; the pane's cells and colours are read back,
// keys are sent and their codes checked, the window is resized, and the
// terminal's state is checked after each way the probe ends; an open that
// fails on an unknown terminal gives back every descriptor it took; and what
// the user is told of a terminal type that cannot show the screen.
#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/terminal.h"
#include "platform/terminal_type.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/terminal_session.h"

namespace {

using test_support::process_gone;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kWaitLimit = 10s;

// Waits, within the limit, until `ready` holds.
bool wait_until(const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return ready();
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One pane cell as tmux reports it: the glyph in UTF-8 and its SGR colours
// (30-37 / 90-97 style numbers for the foreground, 40-47 for the background).
struct PaneCell {
  std::string glyph = " ";
  int fg = 39, bg = 49;
  bool bold = false;
  bool reverse = false;
};
using PaneGrid = std::vector<std::vector<PaneCell>>;

// Applies one SGR sequence's parameters to the current attributes.
void apply_sgr(const std::string& params, PaneCell& pen) {
  std::vector<int> values;
  std::istringstream in(params);
  for (std::string part; std::getline(in, part, ';');) values.push_back(part.empty() ? 0 : std::stoi(part));
  if (values.empty()) values.push_back(0);
  for (size_t i = 0; i < values.size(); ++i) {
    const int v = values[i];
    if (v == 0) pen = PaneCell{};
    else if (v == 1) pen.bold = true;
    else if (v == 22) pen.bold = false;
    else if (v == 7) pen.reverse = true;
    else if (v == 27) pen.reverse = false;
    else if ((v >= 30 && v <= 37) || (v >= 90 && v <= 97) || v == 39) pen.fg = v;
    else if ((v >= 40 && v <= 47) || (v >= 100 && v <= 107) || v == 49) pen.bg = v;
    else if ((v == 38 || v == 48) && i + 2 < values.size()) i += 2;  // 256-colour: not ours
  }
}

// Parses `capture-pane -p -e` output into rows of cells; attributes carry
// over from one line to the next, as tmux writes them. Cells drawn from the
// terminal's line-drawing set show as the set's letters.
PaneGrid parse_capture(const std::string& text) {
  PaneGrid grid;
  PaneCell pen;
  for (const std::string& line : lines_of(text)) {
    std::vector<PaneCell> row;
    for (size_t i = 0; i < line.size();) {
      if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
        const size_t end = line.find_first_of("ABCDEFGHJKSTfmnsu", i + 2);
        if (end == std::string::npos) break;
        if (line[end] == 'm') apply_sgr(line.substr(i + 2, end - i - 2), pen);
        i = end + 1;
        continue;
      }
      const auto lead = static_cast<unsigned char>(line[i]);
      if (lead < 0x20) {  // shift in and out of the line-drawing set: no cell
        ++i;
        continue;
      }
      const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      PaneCell cell = pen;
      cell.glyph = line.substr(i, length);
      row.push_back(cell);
      i += length;
    }
    grid.push_back(row);
  }
  return grid;
}

PaneCell cell_at(const PaneGrid& grid, int col, int row) {
  if (row < 1 || static_cast<size_t>(row) > grid.size()) return {};
  const auto& r = grid[static_cast<size_t>(row - 1)];
  if (col < 1 || static_cast<size_t>(col) > r.size()) return {};
  return r[static_cast<size_t>(col - 1)];
}

std::string glyphs_of_row(const PaneGrid& grid, int row, int first, int count) {
  std::string text;
  for (int c = first; c < first + count; ++c) text += cell_at(grid, c, row).glyph;
  return text;
}

// The probe in a terminal of its own, at 80x25 with the given TERM. It logs
// every key code it reads to a file in the session's directory.
class ProbeSession {
 public:
  // `env` is set for the probe alone ("NAME=value", or empty).
  explicit ProbeSession(const std::string& term, const std::string& env = "")
      : session_(env + " " TERM_PROBE_PATH " \"$SESSION_DIR/keys\"", fs::current_path().string(),
                 test_support::TerminalOptions{80, 25, term, "C.UTF-8", true}) {}

  [[nodiscard]] test_support::TmuxSession& session() { return session_; }
  std::string display(const std::string& format) const { return session_.display(format); }
  PaneGrid capture() const { return parse_capture(session_.screen_with_colours()); }
  std::string screen_text() const { return session_.screen_text(); }

  std::vector<std::string> log() const { return lines_of(read_text(path("keys"))); }
  // Waits for the probe's first present, whole on the screen: its last
  // cell, the bottom-right one, shown too.
  bool wait_ready() const {
    return wait_until([&] { return !log().empty() && log()[0] == "ready"; }) &&
           wait_until([&] { return cell_at(capture(), 80, 25).glyph == "Z"; });
  }
  // Sends one key (a tmux key name, or literal text with `literal`) and
  // waits for the code it logs.
  std::string send_key(const std::string& key, bool literal = false) {
    const size_t before = log().size();
    if (literal) {
      session_.type(key);
    } else {
      session_.send_keys({key});
    }
    if (!wait_until([&] { return log().size() > before; })) return "(no key logged)";
    return log()[before];
  }
  void resize(int cols, int rows) { session_.resize(cols, rows); }
  void stop_work() const { std::ofstream(path("keys.stop")) << "stop\n"; }

 private:
  [[nodiscard]] fs::path path(const std::string& name) const { return fs::path(session_.dir()) / name; }

  test_support::TmuxSession session_;
};

bool have_tmux() { return !test_support::run_and_capture("command -v tmux").empty(); }

// The terminal's SGR foreground for a text-mode colour: DOS numbers blue 1
// and red 4, the terminal red 1 and blue 4; 8-15 are the bright ones.
int sgr_foreground(int dos_colour, bool sixteen) {
  static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  const int base = kAnsi[dos_colour & 7];
  return dos_colour >= 8 && sixteen ? 90 + base : 30 + base;
}

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  }
};

TEST_F(TerminalTest, DrawsGlyphsColoursAndCursorIn16And8ColourTerminals) {
  struct Terminal {
    const char* term;
    bool sixteen;
  };
  for (Terminal t : {Terminal{"tmux-256color", true}, Terminal{"screen", false}}) {
    SCOPED_TRACE(t.term);
    ProbeSession session(t.term);
    ASSERT_TRUE(session.wait_ready());
    const PaneGrid grid = session.capture();

    EXPECT_EQ(glyphs_of_row(grid, 1, 1, 9), "╔══╗▀▄█░≡");
    EXPECT_EQ(glyphs_of_row(grid, 2, 1, 9), "┌─┐│└┘◄►é");
    EXPECT_EQ(cell_at(grid, 1, 1).fg, t.sixteen ? 96 : 36);  // light cyan
    EXPECT_EQ(cell_at(grid, 1, 1).bold, !t.sixteen);
    EXPECT_EQ(cell_at(grid, 1, 1).bg, 46);                    // on cyan

    for (int fg = 0; fg < 16; ++fg) {
      const PaneCell c = cell_at(grid, 1 + fg, 4);
      EXPECT_EQ(c.glyph, std::string(1, "0123456789ABCDEF"[fg])) << "colour " << fg;
      EXPECT_EQ(c.fg, sgr_foreground(fg, t.sixteen)) << "colour " << fg;
      EXPECT_EQ(c.bold, fg >= 8 && !t.sixteen) << "colour " << fg;
      EXPECT_EQ(c.bg, 44) << "colour " << fg;  // blue
    }
    for (int bg = 0; bg < 8; ++bg) {
      EXPECT_EQ(cell_at(grid, 1 + bg, 5).bg, sgr_foreground(bg, false) + 10) << "background " << bg;
    }
    const PaneCell corner = cell_at(grid, 80, 25);
    EXPECT_EQ(corner.glyph, "Z");
    EXPECT_EQ(corner.fg, t.sixteen ? 93 : 33);  // yellow
    EXPECT_EQ(corner.bg, 41);                   // on red
    EXPECT_EQ(grid.size(), 25u);                // nothing scrolled

    EXPECT_EQ(session.display("#{cursor_x},#{cursor_y} #{cursor_flag}"), "39,11 1");
    EXPECT_EQ(session.display("#{alternate_on}"), "1");
  }
}

// In a locale other than UTF-8 a full block, a box's shadow among them,
// fills its cell with its colour as in UTF-8, never as a stand-in glyph: a
// blank on black for the black one, a blank in reverse video for the light
// cyan one (no background takes a bright colour).
TEST_F(TerminalTest, FullBlocksAreSolidInEveryLocale) {
  test_support::TempDir locales;
  const std::string latin1 = "de_DE.ISO-8859-1";
  const bool have_latin1 = std::system(("localedef -i de_DE -f ISO-8859-1 " + locales / latin1 +
                                        " >/dev/null 2>&1").c_str()) == 0;
  struct Locale {
    std::string env;
    bool utf8;
  };
  std::vector<Locale> cases = {{"LC_ALL=C.UTF-8", true}, {"LC_ALL=C", false}};
  if (have_latin1) cases.push_back({"LOCPATH=" + locales.path() + " LC_ALL=" + latin1, false});
  for (const Locale& l : cases) {
    SCOPED_TRACE(l.env);
    ProbeSession session("tmux-256color", l.env);
    ASSERT_TRUE(session.wait_ready());
    const PaneGrid grid = session.capture();
    const PaneCell shadow = cell_at(grid, 5, 6);  // black on blue
    const PaneCell bright = cell_at(grid, 7, 1);  // light cyan on cyan
    if (l.utf8) {
      EXPECT_EQ(shadow.glyph, "\u2588");
      EXPECT_EQ(shadow.fg, 30);
      EXPECT_EQ(bright.glyph, "\u2588");
      EXPECT_EQ(bright.fg, 96);
      continue;
    }
    EXPECT_EQ(shadow.glyph, " ");
    EXPECT_EQ(shadow.bg, 40);
    EXPECT_FALSE(shadow.reverse);
    EXPECT_EQ(bright.glyph, " ");
    EXPECT_TRUE(bright.reverse);
    EXPECT_EQ(bright.fg, 96);
    // The cells beside them keep their own colours.
    EXPECT_EQ(cell_at(grid, 6, 6).glyph, "K");
    EXPECT_EQ(cell_at(grid, 6, 6).bg, 46);
    EXPECT_EQ(cell_at(grid, 4, 6).bg, 44);
  }
  if (!have_latin1) GTEST_SKIP() << "localedef cannot build a Latin-1 locale; C and UTF-8 were checked";
}

TEST_F(TerminalTest, KeysArriveAsPcKeyCodes) {
  ProbeSession session("tmux-256color");
  ASSERT_TRUE(session.wait_ready());
  struct Key {
    const char* sent;
    bool literal;
    const char* code;
  };
  const Key keys[] = {
      {"F10", false, "4400"},   {"F1", false, "3b00"},    {"F12", false, "8600"},
      {"Up", false, "4800"},    {"Down", false, "5000"},  {"Left", false, "4b00"},
      {"Right", false, "4d00"}, {"Home", false, "4700"},  {"End", false, "4f00"},
      {"IC", false, "5200"},    {"DC", false, "5300"},    {"PPage", false, "4900"},
      {"NPage", false, "5100"}, {"C-Left", false, "7300"}, {"Escape", false, "011b"},
      {"M-n", false, "3100"},   {"M-1", false, "7800"},   {"é", true, "0082"},
      {"┌", true, "00da"},      {"Enter", false, "1c0d"}, {"BSpace", false, "0e08"},
      {"Tab", false, "0f09"},   {"C-a", false, "1e01"},   {"a", false, "1e61"},
      {"C-j", false, "240a"},   {"C-g", false, "2207"},
      {"A", false, "1e41"},
  };
  for (const Key& k : keys) EXPECT_EQ(session.send_key(k.sent, k.literal), k.code) << k.sent;
  // Each key was presented as it came: the probe shows the last one on row 20.
  EXPECT_EQ(glyphs_of_row(session.capture(), 20, 1, 8), "key 1e41");
}

TEST_F(TerminalTest, BellRingsTheTerminal) {
  ProbeSession session("tmux-256color");
  ASSERT_TRUE(session.wait_ready());
  EXPECT_EQ(session.display("#{window_bell_flag}"), "0");
  EXPECT_EQ(session.send_key("b"), "3062");
  EXPECT_TRUE(wait_until([&] { return session.display("#{window_bell_flag}") == "1"; }));
}

TEST_F(TerminalTest, TooSmallTerminalAsksToBeEnlargedAndResizeBackRedraws) {
  ProbeSession session("tmux-256color");
  ASSERT_TRUE(session.wait_ready());
  ASSERT_EQ(session.send_key("F10"), "4400");
  session.resize(60, 20);
  const auto message_shown = [&] {
    std::string text = session.screen_text();
    for (char& c : text) c = c == '\n' ? ' ' : c;
    return text.find("QUARDEL needs a terminal of at least 80x25; this one is 60x20. Please "
                     "enlarge it: in the terminal's settings, or with the command resize -s 25 "
                     "80. Until then keys are ignored; Esc leaves QUARDEL.") != std::string::npos;
  };
  EXPECT_TRUE(wait_until(message_shown)) << session.screen_text();
  EXPECT_EQ(session.display("#{cursor_flag}"), "0");
  // Keys typed meanwhile reach no screen.
  session.session().send_keys({"a", "Enter", "F10"});
  session.session().type("xyz");
  ASSERT_TRUE(session.session().wait_until_keys_taken());
  EXPECT_EQ(session.log().back(), "4400");

  session.resize(80, 25);
  EXPECT_TRUE(wait_until([&] { return glyphs_of_row(session.capture(), 1, 1, 4) == "╔══╗"; }));
  const PaneGrid grid = session.capture();
  EXPECT_EQ(glyphs_of_row(grid, 2, 1, 9), "┌─┐│└┘◄►é");
  EXPECT_EQ(glyphs_of_row(grid, 20, 1, 8), "key 4400");
  EXPECT_EQ(session.send_key("b"), "3062");  // and keys act again
  EXPECT_EQ(cell_at(grid, 80, 25).glyph, "Z");
  EXPECT_EQ(session.screen_text().find("QUARDEL needs"), std::string::npos);
  EXPECT_EQ(session.display("#{cursor_x},#{cursor_y} #{cursor_flag}"), "39,11 1");

  // A larger terminal keeps the screen at its top-left corner. The screen
  // looks the same before the resize is taken up: a key sent after it, which
  // the probe shows once it has redrawn, says when it has been.
  session.resize(100, 30);
  EXPECT_EQ(session.send_key("a"), "1e61");
  EXPECT_TRUE(wait_until([&] { return glyphs_of_row(session.capture(), 20, 1, 8) == "key 1e61"; }));
  EXPECT_EQ(glyphs_of_row(session.capture(), 1, 1, 4), "╔══╗");
  EXPECT_EQ(cell_at(session.capture(), 80, 25).glyph, "Z");
  EXPECT_EQ(session.display("#{window_width}x#{window_height}"), "100x30");
}

// Esc is the one key that the too-small message takes: it leaves the program,
// normally, with the terminal put back.
TEST_F(TerminalTest, EscWhileTooSmallLeavesAndRestoresTheTerminal) {
  ProbeSession session("tmux-256color");
  ASSERT_TRUE(session.wait_ready());
  session.resize(80, 24);
  ASSERT_TRUE(wait_until([&] {
    return session.screen_text().find("this one is 80x24.") != std::string::npos;
  })) << session.screen_text();
  session.session().send_keys({"Escape"});
  const std::optional<int> status = session.session().wait_for_exit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(session.log().back(), "left");
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(session.session().tty_modes(), session.session().initial_tty_modes());
  EXPECT_EQ(session.display("#{alternate_on}"), "0");
}

// Without colours (vt100) or with NO_COLOR set, the highlighted cells are in
// reverse video, yellow text in bold and shadows blank; the rest is plain.
TEST_F(TerminalTest, MonochromeShowsTheHighlightInReverseVideo) {
  for (const char* how : {"vt100", "NO_COLOR"}) {
    SCOPED_TRACE(how);
    const bool vt100 = std::string(how) == "vt100";
    ProbeSession session(vt100 ? "vt100" : "tmux-256color", vt100 ? "" : "NO_COLOR=1");
    ASSERT_TRUE(session.wait_ready());
    const PaneGrid grid = session.capture();
    // The shadow block is a blank; black text on cyan stays readable.
    EXPECT_EQ(glyphs_of_row(grid, 6, 1, 6), "BAR  K");
    for (int col = 1; col <= 3; ++col) EXPECT_TRUE(cell_at(grid, col, 6).reverse) << col;
    EXPECT_FALSE(cell_at(grid, 4, 6).reverse);
    EXPECT_FALSE(cell_at(grid, 1, 4).reverse);  // blue background alone is plain
    EXPECT_TRUE(cell_at(grid, 80, 25).bold);    // yellow on red
    EXPECT_FALSE(cell_at(grid, 16, 4).bold);    // white
    EXPECT_EQ(cell_at(grid, 80, 25).fg, 39);    // no colour at all
    EXPECT_EQ(cell_at(grid, 1, 4).bg, 49);
  }
}

TEST_F(TerminalTest, ResizeDuringLongWorkIsTakenUpByPresent) {
  ProbeSession session("tmux-256color");
  ASSERT_TRUE(session.wait_ready());
  ASSERT_EQ(session.send_key("w"), "1177");
  session.resize(70, 24);
  EXPECT_TRUE(wait_until([&] {
    return session.screen_text().find("this one is 70x24.") != std::string::npos;
  })) << session.screen_text();
  session.resize(80, 25);
  EXPECT_TRUE(wait_until([&] { return glyphs_of_row(session.capture(), 1, 1, 4) == "╔══╗"; }));
  // All of that happened while the probe was still at work, reading no keys.
  EXPECT_EQ(session.log().back(), "1177");
  EXPECT_EQ(glyphs_of_row(session.capture(), 21, 1, 5), "work ");
  session.stop_work();
  EXPECT_TRUE(wait_until([&] { return session.log().back() == "worked"; }));
}

TEST_F(TerminalTest, EveryWayOutRestoresTheTerminal) {
  struct WayOut {
    const char* name;
    int signal;  // 0: the probe's own normal end on 'q'
    int exit_status;
  };
  for (WayOut w : {WayOut{"quit", 0, 0}, WayOut{"SIGTERM", SIGTERM, 143},
                   WayOut{"SIGHUP", SIGHUP, 129}}) {
    SCOPED_TRACE(w.name);
    ProbeSession session("tmux-256color");
    ASSERT_TRUE(session.wait_ready());
    test_support::TmuxSession& tmux = session.session();
    const std::string cooked = tmux.initial_tty_modes();
    ASSERT_FALSE(cooked.empty());
    EXPECT_NE(tmux.current_tty_modes(), cooked);  // raw while the probe runs
    EXPECT_EQ(session.display("#{alternate_on}"), "1");
    // Hide the cursor first, so its return shows the restore.
    ASSERT_EQ(session.send_key("h"), "2368");
    EXPECT_TRUE(wait_until([&] { return session.display("#{cursor_flag}") == "0"; }));

    if (w.signal == 0) {
      tmux.send_keys({"q"});
    } else {
      const pid_t pid = tmux.program_pid();
      ASSERT_GT(pid, 0);
      kill(pid, w.signal);
    }
    ASSERT_EQ(tmux.wait_for_exit(kWaitLimit), w.exit_status);
    EXPECT_EQ(tmux.tty_modes(), cooked);
    EXPECT_EQ(session.display("#{alternate_on}"), "0");
    EXPECT_EQ(session.display("#{cursor_flag}"), "1");
  }
}

// Whether the (single-threaded) process `pid` is blocked in a poll that has
// a time limit: poll() with a timeout above 0, or ppoll() with a timeout.
bool in_timed_poll(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  std::string fds, nfds, timeout;
  if (!(file >> number >> fds >> nfds >> timeout)) return false;  // running, or gone
  const unsigned long long limit = std::stoull(timeout, nullptr, 16);
#ifdef SYS_poll
  if (number == SYS_poll) return static_cast<int32_t>(limit & 0xFFFFFFFFu) > 0;
#endif
  return number == SYS_ppoll && limit != 0;
}

// A termination signal while the program waits for a key ends it at once,
// with the terminal put back: no wait for more input follows the signal,
// even right after a key and with a long escape delay (the wait on a normal
// way out lasts twice that delay past the last byte).
TEST_F(TerminalTest, ATerminationSignalEndsWithoutWaitingForMoreInput) {
  for (const int signo : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(signo);
    ProbeSession session("tmux-256color", "ESCDELAY=10000");
    ASSERT_TRUE(session.wait_ready());
    test_support::TmuxSession& tmux = session.session();
    ASSERT_EQ(session.send_key("x", true), "2d78");
    ASSERT_TRUE(tmux.wait_until_keys_taken());
    const pid_t pid = tmux.program_pid();
    ASSERT_GT(pid, 0);
    ASSERT_FALSE(in_timed_poll(pid));  // the key wait has no limit
    kill(pid, signo);
    ASSERT_TRUE(wait_until([&] { return process_gone(pid) || in_timed_poll(pid); }));
    EXPECT_TRUE(process_gone(pid)) << "a wait with a time limit runs after the signal";
    ASSERT_EQ(tmux.wait_for_exit(kWaitLimit), 128 + signo);
    EXPECT_EQ(tmux.tty_modes(), tmux.initial_tty_modes());
  }
}

// The descriptors this process has open.
int open_descriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

// A terminal that curses does not know: open() fails after taking the
// SIGWINCH pipe, and must give it back. Runs in a child on a pseudo-terminal
// so that stdin and stdout are terminals.
TEST(TerminalOpen, AFailedOpenLeavesNoDescriptorBehind) {
  const test_support::ChildEnd end = test_support::run_child_on_terminal(
      [] {
        setenv("TERM", "quardel-no-such-terminal", 1);
        // The first attempt also creates what lives for the whole process.
        if (plat::TerminalDevice::open() != nullptr) return 2;
        const int before = open_descriptors();
        if (plat::TerminalDevice::open() != nullptr) return 2;
        return open_descriptors() == before ? 0 : 1;
      },
      {});
  ASSERT_TRUE(end.exited()) << end;
  EXPECT_EQ(end.code, 0);
}

// Each terminal type that cannot show the screen is told apart in one
// sentence whose advice holds whatever name the program was started by
// (through the launcher it is not the program file's); a usable type is no
// problem.
TEST(TerminalType, EachProblemSaysWhatIsWrongAndHowToStartAgain) {
  struct Case {
    const char* term;  // TERM's value; null: unset
    std::string says;
  };
  const Case cases[] = {
      {nullptr,
       "the terminal type is not set (TERM is empty); set TERM to your terminal's type, or start it again "
       "with TERM=xterm-256color before the command."},
      {"",
       "the terminal type is not set (TERM is empty); set TERM to your terminal's type, or start it again "
       "with TERM=xterm-256color before the command."},
      {"quardel-no-such-terminal",
       "the terminal type \"quardel-no-such-terminal\" is unknown here (no terminfo entry describes it); "
       "install the package ncurses-term, or start it again with TERM=xterm-256color before the command."},
      {"dumb",
       "the terminal type \"dumb\" cannot place the cursor, which the full screen needs; in a terminal that "
       "emulates xterm, start it again with TERM=xterm-256color before the command."},
      {"xterm-256color", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term == nullptr ? "unset" : c.term);
    EXPECT_EQ(plat::terminal_type_problem(c.term), c.says);
  }
}

// Everything a child writes to a pseudo-terminal of cols x rows while it
// opens a TerminalDevice there and closes it again.
std::string output_of_an_open_at(int cols, int rows) {
  const test_support::ChildEnd end = test_support::run_child_on_terminal(
      [] {
        setenv("TERM", "xterm-256color", 1);
        return plat::TerminalDevice::open() != nullptr ? 0 : 1;
      },
      {cols, rows});
  if (end.how == test_support::ChildEnd::How::not_started) return "(no pty)";
  return end.exited_with(0) ? end.output : "(open failed)";
}

// A terminal smaller than 80x25 is asked once to grow to it, without its
// larger side shrinking; one large enough is asked nothing.
TEST(TerminalOpen, ASmallTerminalIsAskedOnceToGrow) {
  const struct {
    int cols, rows;
    const char* request;
  } cases[] = {{80, 24, "\x1b[8;25;80t"}, {120, 20, "\x1b[8;25;120t"}, {60, 40, "\x1b[8;40;80t"}};
  for (const auto& c : cases) {
    const std::string out = output_of_an_open_at(c.cols, c.rows);
    const size_t at = out.find(c.request);
    EXPECT_NE(at, std::string::npos) << c.cols << "x" << c.rows;
    EXPECT_EQ(out.find("\x1b[8;", at + 1), std::string::npos) << "asked twice";
  }
  EXPECT_EQ(output_of_an_open_at(80, 25).find("\x1b[8;"), std::string::npos);
}

}  // namespace

// The terminal presenter and key source: the screen model drawn through
// ncursesw in UTF-8, keys read raw from stdin and decoded, resizes taken up
// as events, and the terminal restored on every way out.
#include "platform/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/cp437.h"
#include "platform/keyboard.h"
#include "platform/process.h"

// ncurses' function-like macros (clear, move, refresh...) would collide with
// the console's own names.
#define NCURSES_NOMACROS 1
#define NCURSES_WIDECHAR 1
#include <ncurses.h>

namespace plat {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kCells = kScreenCols * kScreenRows;

int g_winch_write = -1;  // the SIGWINCH self-pipe's write end

void on_window_change(int) {
  const int saved_errno = errno;
  const char byte = 1;
  ssize_t ignored = write(g_winch_write, &byte, 1);  // a full pipe already signals
  (void)ignored;
  errno = saved_errno;
}

// The text-mode colours 0-7 in the terminal's numbering (DOS puts blue
// first and red fourth); 8-15 are the same colours bright.
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

enum class ColourMode { kSixteen, kEightBold, kMonochrome };

// Pair numbers are laid out so that pair 0, which curses keeps for the
// default colours, is light grey on black (made so by assume_default_colors).
short pair_number(int curses_fg, int curses_bg, int fg_colours) {
  return static_cast<short>((curses_fg ^ COLOR_WHITE) + fg_colours * curses_bg);
}

// Puts the locale in UTF-8 so that wide glyphs reach the terminal encoded.
void use_utf8_locale() {
  std::setlocale(LC_ALL, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

}  // namespace

struct TerminalDevice::State {
  SCREEN* term = nullptr;
  int winch_read = -1;
  int winch_write = -1;
  struct sigaction old_winch {};
  ColourMode colours = ColourMode::kMonochrome;
  bool restored = false;

  KeyDecoder decoder;
  Clock::time_point last_byte{};

  // The model as last presented, and whether the terminal shows it.
  std::array<Cell, kCells> shown{};
  int cursor_col = 1, cursor_row = 1;
  bool cursor_visible = true;
  bool drawn = false;
  int curses_cursor = -1;  // the visibility last given to curs_set
  int bells_seen = 0;
  int cols = 0, rows = 0;

  // Puts the terminal back and gives up what setup() took, however far it got.
  ~State();

  [[nodiscard]] bool too_small() const { return cols < kScreenCols || rows < kScreenRows; }

  bool setup();
  void setup_colours();
  void restore();
  void draw_cell(int index, Cell cell) const;
  void draw_all();
  void show_cursor(bool visible);
  void place_cursor();
  void show_size_request();
  void take_resize();
  bool drain_winch();
  void present(const Screen& screen);
  void pump(int timeout_ms);
  void read_input();
  [[noreturn]] void hang_up();
  [[nodiscard]] int escape_wait_ms() const;
};

namespace {
TerminalDevice::State* g_active = nullptr;  // the open terminal, for the restore hook

void restore_active_terminal() {
  if (g_active != nullptr) g_active->restore();
}
}  // namespace

bool TerminalDevice::State::setup() {
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return false;
  winch_read = fds[0];
  winch_write = fds[1];
  g_winch_write = winch_write;
  struct sigaction action {};
  action.sa_handler = on_window_change;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // Installed before curses starts, so curses leaves SIGWINCH to us.
  if (sigaction(SIGWINCH, &action, &old_winch) != 0) return false;

  term = newterm(nullptr, stdout, stdin);
  if (term == nullptr) return false;
  if (raw() == ERR || noecho() == ERR || nonl() == ERR) return false;
  keypad(stdscr, FALSE);  // we decode the bytes ourselves
  leaveok(stdscr, FALSE);
  scrollok(stdscr, FALSE);
  setup_colours();
  getmaxyx(stdscr, rows, cols);
  return true;
}

void TerminalDevice::State::setup_colours() {
  if (!has_colors() || start_color() == ERR) return;
  const bool grey_on_black_default = assume_default_colors(COLOR_WHITE, COLOR_BLACK) == OK;
  const int fg_colours = COLORS >= 16 && COLOR_PAIRS >= 128 ? 16 : 8;
  if (!grey_on_black_default || COLOR_PAIRS < 8 * fg_colours) return;
  for (int bg = 0; bg < 8; ++bg) {
    for (int fg = 0; fg < fg_colours; ++fg) {
      const short pair = pair_number(fg, bg, fg_colours);
      if (pair != 0) init_pair(pair, static_cast<short>(fg), static_cast<short>(bg));
    }
  }
  colours = fg_colours == 16 ? ColourMode::kSixteen : ColourMode::kEightBold;
}

// Puts the terminal back as it was found; runs once, from the destructor or
// from a restore hook on exit or a terminating signal.
void TerminalDevice::State::restore() {
  if (restored) return;
  restored = true;
  if (term != nullptr) {
    curs_set(1);
    attrset(A_NORMAL);
    // Without an alternate screen to leave, the program's screen is wiped.
    const char* leave_alternate = tigetstr(const_cast<char*>("rmcup"));
    if (leave_alternate == nullptr || leave_alternate == reinterpret_cast<char*>(-1)) {
      erase();
      refresh();
    }
    endwin();
  }
  std::fflush(stdout);
  sigaction(SIGWINCH, &old_winch, nullptr);
  g_winch_write = -1;
  if (g_active == this) g_active = nullptr;
}

TerminalDevice::State::~State() {
  restore();
  if (term != nullptr) delscreen(term);
  if (winch_read >= 0) close(winch_read);
  if (winch_write >= 0) close(winch_write);
}

void TerminalDevice::State::draw_cell(int index, Cell cell) const {
  const int fg = cell.fg(), bg = cell.bg();
  attr_t attrs = A_NORMAL;
  short pair = 0;
  const int curses_fg = kCursesColour[fg & 7] + (fg & 8);
  switch (colours) {
    case ColourMode::kSixteen: pair = pair_number(curses_fg, kCursesColour[bg], 16); break;
    case ColourMode::kEightBold:
      pair = pair_number(curses_fg & 7, kCursesColour[bg], 8);
      if (fg & 8) attrs |= A_BOLD;
      break;
    case ColourMode::kMonochrome:
      if (fg & 8) attrs |= A_BOLD;
      if (bg != 0) attrs |= A_REVERSE;
      break;
  }
  const wchar_t glyph[2] = {static_cast<wchar_t>(cp437::to_unicode(cell.ch)), L'\0'};
  cchar_t shown_cell;
  setcchar(&shown_cell, glyph, attrs, pair, nullptr);
  // The bottom-right cell reports ERR (the cursor cannot advance) but is drawn.
  mvwadd_wch(stdscr, index / kScreenCols, index % kScreenCols, &shown_cell);
}

void TerminalDevice::State::draw_all() {
  for (int i = 0; i < kCells; ++i) draw_cell(i, shown[static_cast<size_t>(i)]);
  drawn = true;
}

void TerminalDevice::State::show_cursor(bool visible) {
  const int wanted = visible ? 1 : 0;
  if (curses_cursor == wanted) return;
  curs_set(wanted);
  curses_cursor = wanted;
}

void TerminalDevice::State::place_cursor() {
  show_cursor(cursor_visible);
  wmove(stdscr, cursor_row - 1, cursor_col - 1);
}

// Shown instead of the screen while the terminal is too small for it.
void TerminalDevice::State::show_size_request() {
  const std::string message = "QUARDEL needs a terminal of at least 80x25; this one is " +
                              std::to_string(cols) + "x" + std::to_string(rows) +
                              ". Please enlarge it.";
  werase(stdscr);
  attrset(A_NORMAL);
  show_cursor(false);
  int row = 0;
  size_t start = 0;
  const size_t width = cols > 0 ? static_cast<size_t>(cols) : 1;
  while (start < message.size() && row < rows) {
    size_t length = std::min(width, message.size() - start);
    if (start + length < message.size()) {  // break at the last blank that fits
      const size_t blank = message.rfind(' ', start + length);
      if (blank != std::string::npos && blank > start) length = blank - start;
    }
    mvwaddnstr(stdscr, row++, 0, message.c_str() + start, static_cast<int>(length));
    start += length;
    while (start < message.size() && message[start] == ' ') ++start;
  }
}

bool TerminalDevice::State::drain_winch() {
  char buf[64];
  bool any = false;
  while (read(winch_read, buf, sizeof buf) > 0) any = true;
  return any;
}

// Takes up the terminal's new size and redraws everything for it.
void TerminalDevice::State::take_resize() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    resizeterm(size.ws_row, size.ws_col);
  }
  getmaxyx(stdscr, rows, cols);
  werase(stdscr);
  clearok(stdscr, TRUE);
  drawn = false;
  if (too_small()) {
    show_size_request();
  } else {
    draw_all();
    place_cursor();
  }
  wrefresh(stdscr);
}

void TerminalDevice::State::present(const Screen& screen) {
  if (drain_winch()) take_resize();
  const bool was_drawn = drawn && !too_small();
  if (!too_small() && !drawn) werase(stdscr);
  for (int i = 0; i < kCells; ++i) {
    const Cell cell = screen.cell(i % kScreenCols + 1, i / kScreenCols + 1);
    auto& old = shown[static_cast<size_t>(i)];
    if (!too_small() && (!was_drawn || cell != old)) draw_cell(i, cell);
    old = cell;
  }
  cursor_col = screen.cursor_col();
  cursor_row = screen.cursor_row();
  cursor_visible = screen.cursor_visible();
  if (too_small()) {
    show_size_request();
    drawn = false;
  } else {
    drawn = true;
    place_cursor();
  }
  // A fresh screen model starts its count again.
  if (screen.bell_count() < bells_seen) bells_seen = 0;
  for (; bells_seen < screen.bell_count(); ++bells_seen) beep();
  wrefresh(stdscr);
}

int TerminalDevice::State::escape_wait_ms() const {
  const auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_byte).count();
  return waited >= kEscapeTimeoutMs ? 0 : kEscapeTimeoutMs - static_cast<int>(waited);
}

// The terminal is gone (stdin at its end): end as a hangup would.
void TerminalDevice::State::hang_up() {
  kill(getpid(), SIGHUP);
  end_on_signal();
}

void TerminalDevice::State::read_input() {
  uint8_t buf[256];
  const ssize_t got = read(STDIN_FILENO, buf, sizeof buf);
  if (got > 0) {
    decoder.feed(std::span<const uint8_t>(buf, static_cast<size_t>(got)));
    last_byte = Clock::now();
  } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
    hang_up();
  }
}

// One wait of at most `timeout_ms` (-1: no limit) for input, a resize or a
// termination request, handling whichever arrived.
void TerminalDevice::State::pump(int timeout_ms) {
  pollfd fds[3] = {{STDIN_FILENO, POLLIN, 0}, {winch_read, POLLIN, 0}, {wake_fd(), POLLIN, 0}};
  const int ready = poll(fds, 3, timeout_ms);
  if (termination_requested() != 0) end_on_signal();
  if (ready < 0) return;  // interrupted by a signal: the caller waits again
  if (fds[1].revents != 0 && drain_winch()) take_resize();
  if (fds[0].revents != 0) read_input();
  if (decoder.pending() && escape_wait_ms() == 0) decoder.timeout();
}

std::unique_ptr<TerminalDevice> TerminalDevice::open() {
  if (g_active != nullptr || !isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return nullptr;
  use_utf8_locale();
  install_termination_handlers();
  auto state = std::make_unique<State>();
  if (!state->setup()) return nullptr;
  static const bool hook_added = [] {
    add_restore_hook(restore_active_terminal);
    return true;
  }();
  (void)hook_added;
  g_active = state.get();
  werase(stdscr);
  wrefresh(stdscr);
  return std::unique_ptr<TerminalDevice>(new TerminalDevice(std::move(state)));
}

TerminalDevice::TerminalDevice(std::unique_ptr<State> state) : state_(std::move(state)) {}

TerminalDevice::~TerminalDevice() = default;

uint16_t TerminalDevice::read_key(const Screen& screen) {
  state_->present(screen);
  for (;;) {
    if (auto key = state_->decoder.next_key()) return *key;
    // A resize meanwhile redraws from the copy of what was just presented.
    state_->pump(state_->decoder.pending() ? state_->escape_wait_ms() : -1);
  }
}

bool TerminalDevice::key_waiting() {
  if (state_->decoder.has_key()) return true;
  state_->pump(state_->decoder.pending() ? state_->escape_wait_ms() : 0);
  return state_->decoder.has_key();
}

void TerminalDevice::present(const Screen& screen) { state_->present(screen); }

}  // namespace plat

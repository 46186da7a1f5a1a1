// The terminal presenter and key source: the screen model drawn through
// ncursesw in the locale's character set, keys read raw from stdin and
// decoded, resizes taken up as events, the too-small state, and the terminal
// restored on every way out.
#include "platform/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "platform/cp437.h"
#include "platform/keyboard.h"
#include "platform/keycodes.h"
#include "platform/process.h"
#include "platform/terminal_type.h"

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

// How one code-page-437 byte reaches a terminal whose locale is not UTF-8:
// as the locale's own character, as a line-drawing character, or as ASCII.
struct NarrowGlyph {
  wchar_t wide = 0;      // the locale has the glyph: drawn as this character
  chtype narrow = ' ';   // otherwise this line-drawing or ASCII character
};

// The line-drawing character standing for a byte, or 0. Double lines have
// none of their own and take the single ones.
chtype line_drawing_for(uint8_t byte) {
  switch (byte) {
    case 0xC4: case 0xCD: return ACS_HLINE;
    case 0xB3: case 0xBA: return ACS_VLINE;
    case 0xDA: case 0xC9: case 0xD6: case 0xD5: return ACS_ULCORNER;
    case 0xBF: case 0xBB: case 0xB7: case 0xB8: return ACS_URCORNER;
    case 0xC0: case 0xC8: case 0xD3: case 0xD4: return ACS_LLCORNER;
    case 0xD9: case 0xBC: case 0xBD: case 0xBE: return ACS_LRCORNER;
    case 0xC3: case 0xC6: case 0xC7: case 0xCC: return ACS_LTEE;
    case 0xB4: case 0xB5: case 0xB6: case 0xB9: return ACS_RTEE;
    case 0xC2: case 0xD1: case 0xD2: case 0xCB: return ACS_TTEE;
    case 0xC1: case 0xCF: case 0xD0: case 0xCA: return ACS_BTEE;
    case 0xC5: case 0xD8: case 0xD7: case 0xCE: return ACS_PLUS;
    case 0xDB: return ACS_BLOCK;
    case 0xB0: case 0xB1: case 0xB2: return ACS_CKBOARD;
    case 0xDF: return ACS_S1;  // upper half block: a line at the cell's top
    case 0xDC: return ACS_S9;  // lower half block: a line at its bottom
    case 0x10: case 0x1A: return ACS_RARROW;
    case 0x11: case 0x1B: return ACS_LARROW;
    case 0x18: case 0x1E: return ACS_UARROW;
    case 0x19: case 0x1F: return ACS_DARROW;
    case 0x04: return ACS_DIAMOND;
    case 0x07: case 0xF9: case 0xFA: return ACS_BULLET;
    case 0xF8: return ACS_DEGREE;
    case 0xF1: return ACS_PLMINUS;
    case 0xF2: return ACS_GEQUAL;
    case 0xF3: return ACS_LEQUAL;
    case 0xE3: return ACS_PI;
    case 0x9C: return ACS_STERLING;
    default: return 0;
  }
}

// The plain ASCII stand-in for a byte: itself when printable, the letter
// without its accent, '=' for the triple bar, '#' for other blocks, '?'.
char ascii_for(uint8_t byte) {
  constexpr std::string_view kAccented = "CueaaaaceeeiiiAAE??ooouuyOUcLYPfaiounN";  // 0x80-0xA5
  if (byte >= 0x20 && byte < 0x7F) return static_cast<char>(byte);
  if (byte >= 0x80 && byte < 0x80 + kAccented.size()) return kAccented[byte - 0x80];
  switch (byte) {
    case 0x00: case 0xFF: return ' ';
    case 0xF0: return '=';
    case 0xDD: case 0xDE: return '|';
    case 0xFE: return '#';
    default: return '?';
  }
}

// Whether the locale can encode `c`.
bool locale_has(wchar_t c) {
  char bytes[MB_LEN_MAX];
  std::mbstate_t state{};
  return std::wcrtomb(bytes, c, &state) != static_cast<size_t>(-1);
}

// Takes the user's locale; reports whether it encodes in UTF-8.
bool use_locale() {
  std::setlocale(LC_ALL, "");
  return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

// The monochrome rendition: highlighted cells in reverse video, the yellow
// and red of warnings in bold.
attr_t monochrome_attrs(Cell cell) {
  attr_t attrs = A_NORMAL;
  if (cell.highlight) attrs |= A_REVERSE;
  if (cell.fg() == 14 || cell.fg() == 12 || cell.fg() == 4) attrs |= A_BOLD;
  return attrs;
}

constexpr uint8_t kFullBlock = 0xDB;

// A full block drawn in black is a shadow, and text in its background's
// colour is hidden: without colours both are blanks, not bright cells.
bool invisible_without_colour(Cell cell) {
  return (cell.ch == kFullBlock && cell.fg() == 0) || cell.fg() == cell.bg();
}

// A full block fills its cell with its colour (a box's shadow is one in
// black). A locale without the glyph cannot show it, and the line-drawing
// set's block is a '#' on many terminals; so it is drawn as a blank on that
// colour instead: a blank whose background is the colour, or, for a bright
// colour, which no background takes, a blank in reverse video (`reverse`).
Cell solid_blank(Cell block, bool& reverse) {
  Cell blank = block;
  blank.ch = ' ';
  reverse = block.fg() >= 8;
  if (!reverse) blank.attr = static_cast<uint8_t>(block.fg() << 4 | block.fg());
  return blank;
}

}  // namespace

struct TerminalDevice::State {
  SCREEN* term = nullptr;
  int winch_read = -1;
  int winch_write = -1;
  struct sigaction old_winch {};
  ColourMode colours = ColourMode::kMonochrome;
  bool restored = false;
  bool utf8 = true;
  std::array<NarrowGlyph, 256> narrow_glyphs{};

  KeyDecoder decoder;
  int escape_delay = kDefaultEscapeDelayMs;
  Clock::time_point last_byte{};

  // The model as last presented, and whether the terminal shows it.
  std::array<Cell, kCells> shown{};
  int cursor_col = 1, cursor_row = 1;
  bool cursor_visible = true;
  bool drawn = false;
  int curses_cursor = -1;  // the visibility last given to curs_set
  int bells_seen = 0;
  int cols = 0, rows = 0;
  bool hung_up = false;  // the terminal is gone: nothing more is drawn

  // Puts the terminal back and gives up what setup() took, however far it got.
  ~State();

  [[nodiscard]] bool too_small() const { return cols < kScreenCols || rows < kScreenRows; }

  bool setup();
  void setup_colours();
  void setup_glyphs();
  void ask_for_full_size();
  void restore();
  void discard_input();
  void discard_until_quiet();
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
  void discard_keys_while_too_small();
  void note_hang_up();
  [[nodiscard]] bool lost();
  void restore_screen();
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
  setup_glyphs();
  decoder.use_charset(locale_charset());
  escape_delay = escape_delay_ms(std::getenv("ESCDELAY"));
  getmaxyx(stdscr, rows, cols);
  return true;
}

// For a locale other than UTF-8: how each byte is drawn.
void TerminalDevice::State::setup_glyphs() {
  if (utf8) return;
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<uint8_t>(b);
    NarrowGlyph& glyph = narrow_glyphs[static_cast<size_t>(b)];
    const auto wide = static_cast<wchar_t>(cp437::to_unicode(byte));
    if (locale_has(wide) && (wide >= 0x80 || (byte >= 0x20 && byte < 0x7F))) {
      glyph.wide = wide;
    } else if (const chtype line = line_drawing_for(byte); line != 0) {
      glyph.narrow = line;
    } else {
      glyph.narrow = static_cast<chtype>(static_cast<unsigned char>(ascii_for(byte)));
    }
  }
}

// Asks a terminal smaller than 80x25 once to grow to it (the window-size
// request that xterm and many others honour; neither side shrinks) and
// waits briefly for the resize to arrive.
void TerminalDevice::State::ask_for_full_size() {
  if (!too_small()) return;
  std::fprintf(stdout, "\x1b[8;%d;%dt", std::max(rows, kScreenRows), std::max(cols, kScreenCols));
  std::fflush(stdout);
  constexpr int kResizeWaitMs = 300;
  // A termination request ends the wait at once: the program is to end.
  pollfd waits[2] = {{winch_read, POLLIN, 0}, {wake_fd(), POLLIN, 0}};
  if (poll(waits, 2, kResizeWaitMs) > 0 && drain_winch()) {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
      resizeterm(size.ws_row, size.ws_col);
    }
    getmaxyx(stdscr, rows, cols);
  }
}

void TerminalDevice::State::setup_colours() {
  const char* no_colour = std::getenv("NO_COLOR");
  if (no_colour != nullptr && *no_colour != '\0') return;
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
  if (!lost()) {
    discard_input();
    // On the way out after a termination signal, output that the terminal
    // does not take at once is dropped rather than waited for.
    const int flags = fcntl(STDOUT_FILENO, F_GETFL);
    const bool ending = termination_requested() != 0 && flags >= 0;
    if (ending) fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK);
    restore_screen();
    if (ending) fcntl(STDOUT_FILENO, F_SETFL, flags);
  }
  sigaction(SIGWINCH, &old_winch, nullptr);
  g_winch_write = -1;
  if (g_active == this) g_active = nullptr;
}

// Shows the cursor, leaves the alternate screen and puts the terminal's
// modes back.
void TerminalDevice::State::restore_screen() {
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
}

// Throws away typed-ahead input, so that nothing meant for the program
// reaches the shell: on a normal way out first whatever still arrives within
// twice the escape delay of the last byte (the rest of a key sequence split
// by a slow link), then what the terminal holds. After a termination request
// only what it holds: the program ends at once and waits for no more input.
void TerminalDevice::State::discard_input() {
  if (!isatty(STDIN_FILENO)) return;
  if (termination_requested() == 0) discard_until_quiet();
  tcflush(STDIN_FILENO, TCIFLUSH);
}

// Reads and drops what arrives until twice the escape delay has passed since
// the last byte.
void TerminalDevice::State::discard_until_quiet() {
  const auto quiet_until = last_byte + std::chrono::milliseconds(2 * escape_delay);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(quiet_until - Clock::now()).count();
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (left <= 0 || poll(&input, 1, static_cast<int>(left)) <= 0) break;
    uint8_t buf[256];
    if (read(STDIN_FILENO, buf, sizeof buf) <= 0) break;
  }
}

TerminalDevice::State::~State() {
  restore();
  if (term != nullptr) delscreen(term);
  if (winch_read >= 0) close(winch_read);
  if (winch_write >= 0) close(winch_write);
}

void TerminalDevice::State::draw_cell(int index, Cell cell) const {
  attr_t attrs = A_NORMAL;
  if (!utf8 && cell.ch == kFullBlock && colours != ColourMode::kMonochrome) {
    bool reverse = false;
    cell = solid_blank(cell, reverse);
    if (reverse) attrs |= A_REVERSE;
  }
  const int fg = cell.fg(), bg = cell.bg();
  short pair = 0;
  const int curses_fg = kCursesColour[fg & 7] + (fg & 8);
  switch (colours) {
    case ColourMode::kSixteen: pair = pair_number(curses_fg, kCursesColour[bg], 16); break;
    case ColourMode::kEightBold:
      pair = pair_number(curses_fg & 7, kCursesColour[bg], 8);
      if (fg & 8) attrs |= A_BOLD;
      break;
    case ColourMode::kMonochrome:
      attrs = monochrome_attrs(cell);
      if (invisible_without_colour(cell)) cell.ch = ' ';
      break;
  }
  const int row = index / kScreenCols, col = index % kScreenCols;
  // The bottom-right cell reports ERR (the cursor cannot advance) but is drawn.
  const NarrowGlyph& narrow = narrow_glyphs[cell.ch];
  if (!utf8 && narrow.wide == 0) {
    mvwaddch(stdscr, row, col, narrow.narrow | attrs | static_cast<chtype>(COLOR_PAIR(pair)));
    return;
  }
  const wchar_t glyph[2] = {utf8 ? static_cast<wchar_t>(cp437::to_unicode(cell.ch)) : narrow.wide,
                            L'\0'};
  cchar_t shown_cell;
  setcchar(&shown_cell, glyph, attrs, pair, nullptr);
  mvwadd_wch(stdscr, row, col, &shown_cell);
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
  const std::string message =
      "QUARDEL needs a terminal of at least 80x25; this one is " + std::to_string(cols) + "x" +
      std::to_string(rows) +
      ". Please enlarge it: in the terminal's settings, or with the command resize -s 25 80. "
      "Until then keys are ignored; Esc leaves QUARDEL.";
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
  if (lost()) return;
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
  if (lost()) return;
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
  return waited >= escape_delay ? 0 : escape_delay - static_cast<int>(waited);
}

// While no screen can be seen, no key may act on one: all but Esc go.
void TerminalDevice::State::discard_keys_while_too_small() {
  if (too_small()) decoder.discard_all_but(keys::kEscape);
}

// The terminal is gone (stdin at its end): it is a hang-up, recorded as the
// signal would be, so that an operation under way rolls back before the
// program ends.
void TerminalDevice::State::note_hang_up() {
  hung_up = true;
  if (termination_requested() == 0) kill(getpid(), SIGHUP);
}

// Whether the terminal is gone: stdin came to its end, or since a hang-up
// signal the terminal itself reports the hang-up. A SIGHUP sent to a
// terminal that is still there leaves it to be put back.
bool TerminalDevice::State::lost() {
  if (!hung_up && termination_requested() == SIGHUP) {
    pollfd out{STDOUT_FILENO, POLLOUT, 0};
    if (poll(&out, 1, 0) > 0 && (out.revents & (POLLHUP | POLLERR)) != 0) hung_up = true;
  }
  return hung_up;
}

void TerminalDevice::State::read_input() {
  uint8_t buf[256];
  const ssize_t got = read(STDIN_FILENO, buf, sizeof buf);
  if (got > 0) {
    decoder.feed(std::span<const uint8_t>(buf, static_cast<size_t>(got)));
    last_byte = Clock::now();
    if (decoder.take_refused() > 0 && !lost()) {
      beep();
      wrefresh(stdscr);
    }
  } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
    note_hang_up();
  }
}

// One wait of at most `timeout_ms` (-1: no limit) for input, a resize or a
// termination request, handling whichever arrived. A termination request is
// left to the caller: an operation under way rolls back (or finishes) first.
void TerminalDevice::State::pump(int timeout_ms) {
  if (termination_requested() != 0) return;
  pollfd fds[3] = {{STDIN_FILENO, POLLIN, 0}, {winch_read, POLLIN, 0}, {wake_fd(), POLLIN, 0}};
  const int ready = poll(fds, 3, timeout_ms);
  if (termination_requested() != 0 || ready < 0) return;  // a signal: the caller sees it, or waits again
  if (fds[1].revents != 0 && drain_winch()) take_resize();
  if (fds[0].revents != 0) read_input();
  if (decoder.pending() && escape_wait_ms() == 0) decoder.timeout();
}

std::unique_ptr<TerminalDevice> TerminalDevice::open(std::string& problem) {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    problem = "needs a terminal to run in (standard input and output).";
    return nullptr;
  }
  problem = terminal_type_problem(std::getenv("TERM"));
  if (!problem.empty()) return nullptr;
  problem = "could not set up the terminal.";
  if (g_active != nullptr) return nullptr;
  const bool utf8 = use_locale();
  install_termination_handlers();
  auto state = std::make_unique<State>();
  state->utf8 = utf8;
  if (!state->setup()) return nullptr;
  problem.clear();
  state->ask_for_full_size();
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
    state_->discard_keys_while_too_small();
    if (auto key = state_->decoder.next_key()) {
      if (state_->too_small()) throw LeaveProgram{};  // only Esc is left
      return *key;
    }
    if (termination_requested() != 0) end_on_signal();
    // A resize meanwhile redraws from the copy of what was just presented.
    state_->pump(state_->decoder.pending() ? state_->escape_wait_ms() : -1);
  }
}

bool TerminalDevice::key_waiting() {
  if (termination_requested() != 0) return false;  // the operation under way stops
  state_->discard_keys_while_too_small();
  if (state_->decoder.has_key()) return true;
  state_->pump(state_->decoder.pending() ? state_->escape_wait_ms() : 0);
  state_->discard_keys_while_too_small();
  return state_->decoder.has_key();
}

void TerminalDevice::present(const Screen& screen) { state_->present(screen); }

}  // namespace plat

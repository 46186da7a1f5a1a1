// The terminal-type check before the screen is taken over: a terminfo look-up
// of TERM and the capabilities that the full screen cannot do without. Kept
// apart because <term.h> defines a macro for every capability name.
#include "platform/terminal_type.h"

#include <unistd.h>

#include <ncurses.h>
#include <term.h>

namespace plat {
namespace {

// Without the program's name, which depends on how it was started (the
// launcher's name, the program file's, a path), and without its arguments.
constexpr const char* kTryXterm = "start it again with TERM=xterm-256color before the command";

// Whether terminfo's string capability `name` is present.
bool has_string(const char* name) {
  const char* value = tigetstr(name);
  return value != nullptr && value != reinterpret_cast<char*>(-1);
}

}  // namespace

std::string terminal_type_problem(const char* term) {
  if (term == nullptr || *term == '\0') {
    return std::string("the terminal type is not set (TERM is empty); set TERM to your "
                       "terminal's type, or ") + kTryXterm + ".";
  }
  const std::string quoted = std::string("\"") + term + "\"";
  int found = 0;
  if (setupterm(term, STDOUT_FILENO, &found) != OK) {
    if (found == -1) {
      return "no terminfo database was found to look up the terminal type " + quoted +
             "; install the package ncurses-base (or ncurses-term), or " + kTryXterm + ".";
    }
    return "the terminal type " + quoted +
           " is unknown here (no terminfo entry describes it); install the package "
           "ncurses-term, or " + kTryXterm + ".";
  }
  const bool full_screen = has_string("cup") && tigetflag("hc") <= 0 && tigetflag("gn") <= 0;
  del_curterm(cur_term);
  if (!full_screen) {
    return "the terminal type " + quoted +
           " cannot place the cursor, which the full screen needs; in a terminal that "
           "emulates xterm, " + kTryXterm + ".";
  }
  return {};
}

}  // namespace plat

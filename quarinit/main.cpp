// quarinit.exe: initializes the distribution copy of quardel.exe in the
// current directory with its own key block; with any argument it only
// answers the command line and writes nothing.
#include <string_view>

#include "quarinit/cmdline.h"
#include "platform/process.h"
#include "quarinit/initializer.h"

int main(int argc, char** argv) {
  const std::span<const char* const> args(argv + 1, argv + argc);
  if (!quarinit::initializes(args)) {
    // The last part of argv[0]: the program's own name, however it was reached.
    const std::string_view started = argc > 0 ? argv[0] : "";
    const std::string_view name = started.substr(started.find_last_of('/') + 1);
    return quarinit::answer_command_line(name.empty() ? "quarinit.exe" : name, args);
  }
  plat::forbid_core_dumps();  // before any secret is held
  return quarinit::run(quarinit::kernel_random);
}

// quarinit.exe: initializes the distribution copy of quardel.exe in the
// current directory with its own key block; with any argument it only
// answers the command line and writes nothing.
#include "quarinit/cmdline.h"
#include "platform/process.h"
#include "quarinit/initializer.h"

int main(int argc, char** argv) {
  const std::span<const char* const> args(argv + 1, argv + argc);
  if (!quarinit::initializes(args)) return quarinit::answer_command_line(args);
  plat::forbid_core_dumps();  // before any secret is held
  return quarinit::run(quarinit::kernel_random);
}

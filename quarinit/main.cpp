// quarinit.exe: initializes the distribution copy of quardel.exe in the
// current directory with its own key block.
#include "platform/process.h"
#include "quarinit/initializer.h"

int main() {
  plat::forbid_core_dumps();  // before any secret is held
  return quarinit::run(quarinit::kernel_random);
}

// quardel.exe: puts the terminal up as the console, hands the program's own
// key block to the pipeline, and runs the entry with the real browser and
// pipeline.
#include <cstdio>
#include <string>

#include "cipher/keyblock.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "quardel/cryptit.h"
#include "quardel/entry.h"
#include "textui/browser.h"

namespace {

std::string browse() { return textui::wrkfile(2, 1, 15, 1, 11, 3, 0); }

int operate(const char* fname) { return quardel::cryptit(fname); }

}  // namespace

int main() {
  plat::install_termination_handlers();
  auto terminal = plat::TerminalDevice::open();
  if (!terminal) {
    std::fputs("quardel.exe: needs a terminal to run in (standard input and output).\n", stderr);
    return 1;
  }
  plat::ConsoleScope console(*terminal);
  const cipher::KeyBlock& block = cipher::key_block();
  quardel::set_key_material(cipher::key_material(block));
  quardel::recover_interrupted();
  quardel::entry(block.mutate, browse, operate);
  return 0;
}

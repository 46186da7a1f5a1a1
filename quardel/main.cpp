// quardel.exe: answers --help and --version, runs a subcommand over its
// files without the screens, or puts the terminal up as the console, hands
// the program's own key block to the pipeline, and runs the entry with the
// real browser and pipeline.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cipher/keyblock.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "quardel/batch.h"
#include "quardel/cmdline.h"
#include "quardel/cryptit.h"
#include "quardel/entry.h"
#include "quardel/format_choice.h"
#include "quardel/records.h"
#include "textui/browser.h"

namespace {

std::string browse() { return textui::wrkfile(2, 1, 15, 1, 11, 3, 0); }

int operate(const char* fname) { return quardel::cryptit(fname); }

}  // namespace

int main(int argc, char** argv) {
  plat::forbid_core_dumps();  // before any secret is held
  const quardel::Request request =
      quardel::parse_command_line({argv + 1, argv + argc}, std::getenv(quardel::kFormatSetting));
  quardel::choose_format(request.format);
  quardel::choose_limits(request.kdf);
  quardel::choose_compatible_refused(request.compatible_refused());
  quardel::set_message_name(quardel::program_name(argv[0]));
  if (quardel::asks_for_records(request)) return quardel::answer_records(request, stdout, stderr);
  if (quardel::works_on_files(request.command)) {
    return quardel::run_batch(request, cipher::key_material(cipher::key_block()));
  }
  if (request.command != quardel::Command::screens) {
    return quardel::answer_command_line(request, cipher::key_block(),
                                        quardel::program_name(argv[0]));
  }
  plat::install_termination_handlers();
  std::string problem;
  auto terminal = plat::TerminalDevice::open(problem);
  if (!terminal) {
    const std::string_view program = quardel::program_name(argv[0]);
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(program.size()), program.data(),
                 problem.c_str());
    return 1;
  }
  plat::ConsoleScope console(*terminal);
  const cipher::KeyBlock& block = cipher::key_block();
  quardel::set_key_material(cipher::key_material(block));
  textui::set_format_note(quardel::format_note());
  try {
    quardel::recover_interrupted();
    quardel::entry(block.mutate, browse, operate);
  } catch (const plat::LeaveProgram&) {
    // Esc while the terminal was too small: every screen has unwound.
    static_cast<void>(quardel::exit_steps());
  }
  return 0;
}

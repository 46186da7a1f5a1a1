// The chosen format: what the command line (or its QUARDEL_FORMAT setting)
// chose at start, for the rest of the run.
#include "quardel/format_choice.h"

namespace quardel {
namespace {

cipher::WriteFormat chosen = cipher::WriteFormat::compatible;

}  // namespace

cipher::WriteFormat chosen_format() { return chosen; }

void choose_format(cipher::WriteFormat format) { chosen = format; }

void forget_format_choice() { chosen = cipher::WriteFormat::compatible; }

std::string format_note() {
  return chosen == cipher::WriteFormat::modern ? "Format \xC4\xC4\x10 modern" : "";
}

}  // namespace quardel

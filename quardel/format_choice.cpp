// The chosen format, limits and refusal: what the command line (or its
// QUARDEL_FORMAT setting) chose at start, for the rest of the run.
#include "quardel/format_choice.h"

namespace quardel {
namespace {

cipher::WriteFormat chosen = cipher::WriteFormat::compatible;
cipher::modern::Params limits = cipher::modern::kModerate;
bool refused = false;

}  // namespace

cipher::WriteFormat chosen_format() { return chosen; }

cipher::modern::Params chosen_limits() { return limits; }

bool compatible_refused() { return refused; }

void choose_format(cipher::WriteFormat format) { chosen = format; }

void choose_limits(const cipher::modern::Params& picked) { limits = picked; }

void choose_compatible_refused(bool refuse) { refused = refuse; }

void forget_format_choice() {
  chosen = cipher::WriteFormat::compatible;
  limits = cipher::modern::kModerate;
  refused = false;
}

std::string format_note() {
  return chosen == cipher::WriteFormat::modern ? "Format \xC4\xC4\x10 modern" : "";
}

}  // namespace quardel

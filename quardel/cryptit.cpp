// The operation pipeline: menu, code, key text and the chosen road on disk,
// the notices for its outcomes, and the progress display over the code field.
#include "quardel/cryptit.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/chosen_file.h"
#include "replace/journal.h"
#include "replace/recovery.h"
#include "platform/console.h"
#include "platform/keycodes.h"
#include "platform/process.h"
#include "quardel/cmdline.h"
#include "quardel/code.h"
#include "quardel/format_choice.h"
#include "quardel/getcode.h"
#include "quardel/menu.h"
#include "textui/browser.h"

namespace quardel {
namespace {

using namespace std::chrono_literals;

std::optional<cipher::KeyMaterial> key_material;

// The failure notice's text for a compatible file refused while the modern
// format is chosen (the notice says below it that the file is unchanged).
constexpr char kCompatibleRefused[] = "Compatible format refused; start with --allow-compatible to read it.";

// What the user chose and, when a road ran, how it ended and whether Esc
// was pressed while the terminal was too small.
struct Operation {
  int flag = 3;
  std::optional<replace::Result> result;
  bool leave_program = false;
};

// Asks for the operation and the code and runs the road. The code and the
// key text live only inside this call.
Operation run_operation(const plat::ChosenFile& fname, const cipher::KeyMaterial& keys) {
  TypedCode code;
  Operation op{menu(fname), std::nullopt};
  if (op.flag > 2) return op;
  op.flag = getcode(op.flag, code.typed(), fname);
  if (op.flag > 2) return op;
  code.derive_key();
  ProgressDisplay progress;
  replace::InBatch reading;
  reading.compatible_refused = compatible_refused();
  op.result = op.flag == 1 ? replace::encrypt(fname, code.code_key(), keys, progress,
                                              {chosen_format(), chosen_limits()})
                           : replace::decode(fname, code.code_key(), keys, progress, reading);
  op.leave_program = progress.end_of_work();
  return op;
}

// Shows the notice that an outcome calls for; returns the status. The
// paths a road's text may name are kept whole in its notice: the file's and
// the journal's (a host path, which may hold blanks).
int report(const replace::Result& result, const char* fname) {
  const std::vector<std::string> paths = {fname, replace::journal::directory()};
  switch (result.outcome) {
    case replace::Outcome::done: return 3;
    case replace::Outcome::not_encrypted: warncrypt(fname); return 3;
    case replace::Outcome::compatible_refused: failnote(kCompatibleRefused); return 3;
    case replace::Outcome::wrong_code: yikes(); return 3;
    case replace::Outcome::damaged: damagenote(fname); return 3;
    case replace::Outcome::failed: failnote(result.what, result.file_changed, paths); return 3;
    case replace::Outcome::container_failed: plat::exit_program(1);
    case replace::Outcome::interrupted: plat::end_on_signal();
    case replace::Outcome::changed: changenote(result.what, paths); return 3;
    case replace::Outcome::cancelled: stopnote(fname); return 3;
    // The screens encrypt an encrypted file again once the menu has warned,
    // and never ask a road to keep one; nothing was changed.
    case replace::Outcome::already_encrypted: return 3;
    // The screens recode no file.
    case replace::Outcome::code_reused: return 3;
  }
  return 3;
}

// What a modern file's recovery data repaired, for the done note's free
// row: "Repaired ──► 3 chunks"; nothing when it repaired nothing.
std::string repaired_note(const std::string& repaired) {
  constexpr std::string_view kWord = "repaired ";
  if (!repaired.starts_with(kWord)) return {};
  return "Repaired \xC4\xC4\x10 " + repaired.substr(kWord.size());
}

// Whether an outcome leaves nothing to tell: the file holds the result, or
// the road stopped as asked. The program may then end at once when Esc asked
// for that while the terminal was too small; any other outcome shows its
// notice (or ends the program) first.
bool ends_quietly(replace::Outcome outcome) {
  return outcome == replace::Outcome::done || outcome == replace::Outcome::cancelled;
}

// What the recovery of one operation did, in a line of the notice.
std::string recovery_text(const replace::Recovery& r) {
  const std::string road = r.encrypting ? "An encryption" : "A decoding";
  switch (r.action) {
    case replace::Recovered::finished: return road + " was cut short; it is finished.";
    case replace::Recovered::rolled_back: return road + " was cut short and rolled back.";
    case replace::Recovered::left_alone: return road + " was cut short; it changed since.";
    case replace::Recovered::directory_refused: return "Journal directory refused; nothing was touched.";
    case replace::Recovered::record_refused: return "Journal record refused; nothing was touched.";
  }
  return {};
}

// The names wiped (where they held data) and removed, then those left alone;
// for a refusal, its reason.
std::string recovery_files(const replace::Recovery& r) {
  if (r.action == replace::Recovered::directory_refused || r.action == replace::Recovered::record_refused) {
    std::string why = r.why + ".";
    if (!why.empty() && why[0] >= 'a' && why[0] <= 'z') why[0] = static_cast<char>(why[0] - 'a' + 'A');
    return why;
  }
  std::string text;
  auto list = [&text](const char* label, const std::vector<std::string>& names) {
    if (names.empty()) return;
    if (!text.empty()) text += "; ";
    text += label;
    for (size_t k = 0; k < names.size(); ++k) text += (k == 0 ? " " : ", ") + names[k];
  };
  list("Cleaned up:", r.cleaned);
  list("Left untouched:", r.left);
  return text.empty() ? "No temporary file was left." : text;
}

const char* step_text(replace::Step step) {
  switch (step) {
    case replace::Step::compressing: return "compressing...";
    case replace::Step::encrypting: return "encrypting...  ";
    case replace::Step::decoding: return "decoding...";
    case replace::Step::decompressing: return "decompressing...";
  }
  return "";
}

// Positions the cursor in the work area for progress output, white on cyan.
void progress_at(int col, int row = 13) {
  con::set_window(1, 3, 80, 23);
  con::set_text_color(15);
  con::set_background(3);
  con::move_to(col, row);
}

}  // namespace

void recover_interrupted() {
  for (const replace::Recovery& r : replace::recover_interrupted()) {
    recovernote(r.file, recovery_text(r), recovery_files(r));
    // A record kept for the user: told once, with the command that drops it.
    if (!r.kept.empty()) {
      recovernote(r.file, "Its record is kept, not told again; to drop it:",
                  message_name() + " check --drop-record " + r.kept);
    }
  }
}

void set_key_material(const cipher::KeyMaterial& keys) { key_material = keys; }

void clear_key_material() { key_material.reset(); }

int cryptit(const char* fname) {
  if (!key_material) {
    failnote("The key block is not loaded.");
    return 3;
  }
  // The pick is resolved here, once; every step below takes the chosen file.
  const plat::Result<plat::ChosenFile> chosen = plat::choose_dos_path(fname);
  if (!chosen) {
    failnote(plat::describe("cannot find", fname, chosen.status()));
    return 3;
  }
  const Operation op = run_operation(*chosen, *key_material);
  if (!op.result) return op.flag;
  if (op.leave_program && ends_quietly(op.result->outcome)) throw plat::LeaveProgram{};
  if (op.result->outcome == replace::Outcome::done) {
    textui::set_done_note(op.flag == 1 ? "Encrypted" : "Decoded", *chosen, repaired_note(op.result->repaired));
  }
  return report(*op.result, fname);
}

ProgressDisplay::ProgressDisplay(Now now) : now_(now), start_(now()), last_update_(start_) {}

void ProgressDisplay::step(replace::Step step) {
  progress_at(57);
  con::write(step_text(step));
  con::flush();
}

bool ProgressDisplay::stop_requested() {
  if (!stop_ && plat::termination_requested() == 0) stop_ = take_typed_keys();
  return stop_;
}

bool ProgressDisplay::end_of_work() {
  static_cast<void>(take_typed_keys());
  return leave_;
}

// An extended key reads as 0 and then its scan code, which may equal Esc's
// character code (Alt+]): it is taken whole and is no Esc.
bool ProgressDisplay::take_typed_keys() {
  bool escape = false;
  try {
    while (con::key_waiting()) {
      const int ch = con::read_char();
      if (ch == 0) static_cast<void>(con::read_char());
      escape = escape || ch == plat::keys::kEscapeChar;
    }
  } catch (const plat::LeaveProgram&) {
    leave_ = true;
    escape = true;
  }
  return escape;
}

void ProgressDisplay::advance(uint64_t done, uint64_t total) {
  const Clock::time_point now = now_();
  if (total == 0 || now - start_ <= 500ms || now - last_update_ < 250ms) return;
  const auto percent =
      static_cast<int>(static_cast<double>(std::min(done, total)) * 100.0 / static_cast<double>(total));
  progress_at(71, 14);  // inside the code box, below the step's text
  con::print("%3d%%", percent);
  con::flush();
  last_update_ = now;
}

}  // namespace quardel

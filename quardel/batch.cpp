// The subcommands over many files: the files looked at and those that
// cannot be worked told at once, then the code (two for recode), the
// recovery of operations cut short, each file left through its road or the
// check, a line for each, the summary of a walk and the exit status.
#include "quardel/batch.h"

#include <clocale>
#include <cstdio>
#include <string>

#include "cipher/either_file.h"
#include "cipher/keyblock.h"
#include "pass/kit.h"
#include "platform/file.h"
#include "platform/locked_memory.h"
#include "platform/process.h"
#include "platform/shown_name.h"
#include "quardel/batch_files.h"
#include "quardel/check.h"
#include "quardel/code.h"
#include "quardel/code_input.h"
#include "quardel/exit_status.h"
#include "quardel/format_choice.h"
#include "quardel/pipe.h"
#include "quardel/progress_bar.h"
#include "replace/finisher.h"
#include "replace/recovery.h"
#include "replace/roads.h"
#include "replace/tail.h"

namespace quardel {
namespace {

constexpr char kNotInitialized[] =
    "This copy of Quardel has not been initialized. Until you run the\n"
    "initialization program, Quardel will only show this notice and exit.\n"
    "\n"
    "Before you initialize Quardel, read through the file README!.NOW.\n"
    "If you ignore the information in the README!.NOW file, you could\n"
    "make a costly mistake.\n";

// A wrong code and a file of another copy look the same to the format.
constexpr char kWrongCode[] = "wrong code, or encrypted by another copy of Quardel";
constexpr char kCompatibleRefused[] =
    "in the compatible format, refused while the modern one is chosen (--allow-compatible reads it)";

// What became of one file: its line, how it counts, whether a termination
// signal cut the batch short there, and what kind of failure it met.
struct FileReport {
  std::string line;
  Tally tally = Tally::failed;
  bool interrupted = false;
  Failure failure = Failure::none;
  std::optional<cipher::WriteFormat> format = std::nullopt;  // what a road wrote or read
};

FileReport done(const std::string& shown, const std::string& word) {
  return {file_line(shown, word, ""), Tally::done, false, Failure::none};
}
FileReport failure(const std::string& shown, std::string_view reason, std::string_view fate, Failure kind) {
  return {file_line(shown, reason, fate), Tally::failed, false, kind};
}
FileReport report_of(const Settled& settled) { return {settled.line, settled.tally, false, settled.failure}; }

// A file encrypt finds already encrypted: skipped when a walk found it,
// refused when it was named.
FileReport already_encrypted(const BatchFile& file) {
  if (file.walked) return {file_line(file.chosen.shown, "already encrypted", "skipped"), Tally::skipped, false};
  return failure(file.chosen.shown, "already encrypted", "unchanged (--force encrypts it again)", Failure::file);
}

void tell(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// An interrupted road left the name holding the original (the same file as
// before) or the complete result (the file the road renamed onto it).
FileReport interrupted(const BatchFile& file, const std::string& done_word) {
  const plat::Result<plat::EntryStatus> after = plat::stat_entry(file.chosen.host_path);
  const bool same = file.entry && after && plat::same_file(*file.entry, *after);
  if (same) return {file_line(file.chosen.shown, "interrupted", "unchanged"), Tally::failed, true, Failure::io};
  return {file_line(file.chosen.shown, done_word, ""), Tally::done, true, Failure::none};
}

// The word for a file the subcommand has done.
const char* done_word_of(Command command) {
  return command == Command::encrypt ? "encrypted" : command == Command::recode ? "recoded" : "decoded";
}

// ", modern" or ", compatible": the format a line's file was written or
// read in, when known.
std::string format_words(std::optional<cipher::WriteFormat> format) {
  if (!format) return {};
  return *format == cipher::WriteFormat::modern ? ", modern" : ", compatible";
}

// The line of a road's result. What a road says may name its temporaries,
// which come from the file's own name: it is shown safely too.
FileReport road_line(const replace::Result& result, Command command, const BatchFile& file) {
  const std::string& shown = file.chosen.shown;
  const bool encrypting = command == Command::encrypt;
  const std::string done_word = done_word_of(command) + format_words(result.format);
  const std::string what = plat::shown_name(result.what);
  switch (result.outcome) {
    case replace::Outcome::done: return done(shown, done_word);
    case replace::Outcome::not_encrypted: return failure(shown, "not encrypted by Quardel", "unchanged", Failure::file);
    case replace::Outcome::compatible_refused: return failure(shown, kCompatibleRefused, "unchanged", Failure::file);
    case replace::Outcome::wrong_code: return failure(shown, kWrongCode, "unchanged", Failure::key);
    case replace::Outcome::damaged: return failure(shown, "damaged", "unchanged", Failure::damaged);
    case replace::Outcome::failed: return failure(shown, what, result.file_changed ? "" : "unchanged", Failure::io);
    case replace::Outcome::container_failed:
      if (!encrypting) return failure(shown, "the encrypted data is damaged", "unchanged", Failure::damaged);
      return failure(shown, what, "unchanged", Failure::io);
    case replace::Outcome::changed:
      return failure(shown, what, "rolled back, left as the other program left it", Failure::file);
    case replace::Outcome::cancelled: return failure(shown, "cancelled", "unchanged", Failure::file);
    case replace::Outcome::interrupted: return interrupted(file, done_word);
    case replace::Outcome::already_encrypted: return already_encrypted(file);
  }
  return failure(shown, "failed", "", Failure::io);
}

// A road's line, with the format it wrote or read for a tail still to come.
FileReport road_report(const replace::Result& result, Command command, const BatchFile& file) {
  FileReport report = road_line(result, command, file);
  report.format = result.format;
  return report;
}

FileReport check_report(const CheckResult& result, const std::string& shown) {
  switch (result.outcome) {
    case CheckOutcome::whole: return done(shown, "right code, whole" + format_words(result.format));
    case CheckOutcome::not_encrypted: return failure(shown, "not encrypted by Quardel", "", Failure::file);
    case CheckOutcome::compatible_refused: return failure(shown, kCompatibleRefused, "", Failure::file);
    case CheckOutcome::wrong_code: return failure(shown, kWrongCode, "", Failure::key);
    case CheckOutcome::damaged: return failure(shown, "damaged", "", Failure::damaged);
    case CheckOutcome::failed: return failure(shown, plat::shown_name(result.what), "", Failure::io);
    case CheckOutcome::interrupted: return {file_line(shown, "interrupted", ""), Tally::failed, true, Failure::io};
  }
  return failure(shown, "failed", "", Failure::io);
}

// The codes of a batch: the one code, or a recode's old code and new code
// (`code` is the new one there).
struct BatchCodes {
  TypedCode code;
  TypedCode old_code;
};

// The one call into in-place replacement: the road for one chosen file,
// writing new files in the chosen format and limits (recode without
// --format: each file's own format) with what the batch lends it (its kit,
// and where its commit's tail is left).
replace::Result run_road(const Request& request, const BatchFile& file, const BatchCodes& codes,
                         const cipher::KeyMaterial& keys, replace::Progress& progress, replace::InBatch batch) {
  batch.compatible_refused = compatible_refused();
  switch (request.command) {
    case Command::encrypt:
      return replace::encrypt(file.chosen, codes.code.code_key(), keys, progress,
                              {chosen_format(), chosen_limits()}, batch);
    case Command::recode:
      return replace::recode(file.chosen, codes.old_code.code_key(), codes.code.code_key(), keys, progress,
                             {chosen_format(), chosen_limits(), !request.format_given}, batch);
    default:
      return replace::decode(file.chosen, codes.code.code_key(), keys, progress, batch);
  }
}

// Works on one listed file that is not settled, looked at again first: the
// code may have taken minutes to type. A road whose commit left its tail in
// `batch.tail` has no report yet: that is the tail's to give.
FileReport run_file(const Request& request, const BatchFile& file, const BatchCodes& codes,
                    const cipher::KeyMaterial& keys, ProgressBar& bar, replace::InBatch batch) {
  if (std::optional<Settled> settled = look_at(file, request)) return report_of(*settled);
  if (request.command == Command::check) {
    return check_report(check_path(file.chosen, codes.code.code_key(), keys, bar, compatible_refused()),
                        file.chosen.shown);
  }
  batch.keep_encrypted = !request.force;  // the test above is advice; the road decides on the pinned bytes
  return road_report(run_road(request, file, codes, keys, bar, batch), request.command, file);
}

// For a record kept for the user, what keeps it and the command that drops
// it (it is told this once); "" for one that is removed.
std::string kept_note(const replace::Recovery& r) {
  if (r.kept.empty()) return {};
  return "; its record is kept and not told again: '" + message_name() + " check --drop-record " + r.kept +
         "' drops it";
}

// A line of what the recovery of one operation found and did, or of what it
// refused to trust.
// The names come from the journal: they are shown safely.
std::string recovery_line(const replace::Recovery& r) {
  const std::string file = plat::shown_name(r.file);
  if (r.action == replace::Recovered::directory_refused || r.action == replace::Recovered::record_refused) {
    const char* what = r.action == replace::Recovered::directory_refused ? "the journal directory"
                                                                       : "a journal record";
    return file_line(file, std::string(what) + " was refused (" + plat::shown_name(r.why) + ")",
                     "nothing was touched") +
           kept_note(r);
  }
  std::string line = message_name() + ": " + file + ": ";
  line += r.encrypting ? "an encryption" : "a decoding";
  switch (r.action) {
    case replace::Recovered::finished: line += " was cut short; it is finished"; break;
    case replace::Recovered::rolled_back: line += " was cut short and rolled back"; break;
    case replace::Recovered::left_alone: line += " was cut short; the file changed since"; break;
    case replace::Recovered::directory_refused:
    case replace::Recovered::record_refused: break;  // worded above
  }
  auto list = [&line](const char* label, const std::vector<std::string>& names) {
    for (size_t k = 0; k < names.size(); ++k) line += (k == 0 ? label : ", ") + plat::shown_name(names[k]);
  };
  list("; cleaned up: ", r.cleaned);
  list("; left untouched: ", r.left);
  return line + kept_note(r);
}

// Finishes or rolls back what operations cut short left behind; what was
// left untouched is reported even when quiet.
void recover(bool quiet) {
  for (const replace::Recovery& r : replace::recover_interrupted()) {
    const bool done = r.action == replace::Recovered::finished || r.action == replace::Recovered::rolled_back;
    const bool trouble = !done || !r.left.empty();
    if (!quiet || trouble) tell(recovery_line(r));
  }
}

// The counts of a batch's files, for the summary of a walk, and the worst
// failure among them, for the exit status.
struct Summary {
  size_t done = 0;
  size_t skipped = 0;
  size_t failed = 0;
  Failure worst = Failure::none;

  void count(Tally tally, Failure failure) {
    if (tally == Tally::done) ++done;
    if (tally == Tally::skipped) ++skipped;
    if (tally == Tally::failed) ++failed;
    worst = worse(worst, failure);
  }
  // "quardel: 3 encrypted, 1 skipped, 0 failed".
  [[nodiscard]] std::string line(Command command) const {
    const char* word = command == Command::check ? "checked" : done_word_of(command);
    return message_name() + ": " + std::to_string(done) + " " + word + ", " + std::to_string(skipped) + " skipped, " +
           std::to_string(failed) + " failed";
  }
};

const char* label_of(Command command) {
  switch (command) {
    case Command::encrypt: return "encrypting";
    case Command::decode: return "decoding";
    case Command::recode: return "recoding";
    default: return "checking";
  }
}

// The places of the files to work in the batch, for the bars' totals; none
// when only one file is worked.
std::vector<std::optional<BatchPlace>> batch_places(const std::vector<BatchFile>& files) {
  BatchPlace place;
  place.start = ProgressBar::Clock::now();
  place.files = 0;
  for (const BatchFile& file : files) {
    if (file.settled) continue;
    ++place.files;
    place.bytes_total += file.entry ? file.entry->size : 0;
  }
  std::vector<std::optional<BatchPlace>> places(files.size());
  if (place.files < 2) return places;
  size_t number = 0;
  for (size_t k = 0; k < files.size(); ++k) {
    if (files[k].settled) continue;
    place.file = ++number;
    place.file_bytes = files[k].entry ? files[k].entry->size : 0;
    places[k] = place;
    place.bytes_before += place.file_bytes;
  }
  return places;
}

// The lines and counts of a batch, in file order, while the finisher runs
// one file's commit tail beside the next file's road: that file's line waits
// for its tail's result.
class Reporter {
 public:
  // `settled` counts the files settled before the work, already told.
  Reporter(const Request& request, const std::vector<BatchFile>& files, const Summary& settled)
      : request_(request), files_(files), summary_(settled) {}
  // Waits for any tail still running before the program ends.
  ~Reporter() { (void)settle(); }
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  // The line of file `k`, whose commit left `tail` to run (none: `report`
  // is its line). The line of the file before it comes first.
  // Returns whether a termination signal cut either file short.
  bool add(size_t k, const FileReport& report, std::optional<replace::Tail> tail) {
    bool cut = settle();
    if (tail) {
      finisher_.hand(std::move(*tail));
      pending_ = k;
      pending_format_ = report.format;
    } else {
      cut = emit(report) || cut;
    }
    return cut;
  }
  // Waits for the pending tail and gives its file's line. Returns whether a
  // termination signal cut that file short.
  bool settle() {
    if (!pending_) return false;
    const BatchFile& file = files_[*pending_];
    pending_.reset();
    replace::Result tail_result = finisher_.wait();
    tail_result.format = pending_format_;  // the road's: the tail writes nothing
    return emit(road_report(tail_result, request_.command, file));
  }
  // Ends the program on the recorded signal, once the pending tail has ended.
  [[noreturn]] void end_on_signal() {
    (void)settle();
    plat::end_on_signal();
  }
  [[nodiscard]] const Summary& summary() const { return summary_; }

 private:
  bool emit(const FileReport& report) {
    if (report.tally == Tally::failed || !request_.quiet) tell(report.line);
    summary_.count(report.tally, report.failure);
    return report.interrupted;
  }

  const Request& request_;
  const std::vector<BatchFile>& files_;
  replace::Finisher finisher_;
  std::optional<size_t> pending_;  // the file whose tail the finisher runs
  std::optional<cipher::WriteFormat> pending_format_;  // the format its road wrote or read
  Summary summary_;
};

// Tells the files settled before the work (a failure even when quiet) and
// counts them.
Summary tell_settled(const Request& request, const std::vector<BatchFile>& files) {
  Summary summary;
  for (const BatchFile& file : files) {
    if (!file.settled) continue;
    if (file.settled->tally == Tally::failed || !request.quiet) tell(file.settled->line);
    summary.count(file.settled->tally, file.settled->failure);
  }
  return summary;
}

// Works through the listed files not settled, a line for each, and returns
// the counts, `settled` (the files settled before) among them.
// The roads share one kit, so that each file's threads and buffers are the
// file before's; one file's commit tail (the wipe of its original and the
// syncs) runs while the next file runs its road; the bar counts each road's
// own pass.
Summary work_through(const Request& request, const std::vector<BatchFile>& files, const BatchCodes& codes,
                     const cipher::KeyMaterial& keys, const Summary& settled) {
  pass::Kit kit;
  const bool bar_shown = !request.quiet && ProgressBar::stderr_is_terminal();
  const int width = bar_shown ? ProgressBar::stderr_width() : 80;
  const std::vector<std::optional<BatchPlace>> places = batch_places(files);
  Reporter reporter(request, files, settled);
  for (size_t k = 0; k < files.size(); ++k) {
    if (plat::termination_requested() != 0) reporter.end_on_signal();  // the rest stay untouched
    const BatchFile& file = files[k];
    if (file.settled) continue;
    std::optional<replace::Tail> tail;
    ProgressBar bar(file.chosen.shown, label_of(request.command), stderr, bar_shown, width, places[k]);
    const FileReport report = run_file(request, file, codes, keys, bar, {&kit, &tail});
    bar.end_line(report.interrupted);
    if (reporter.add(k, report, std::move(tail))) reporter.end_on_signal();
  }
  if (reporter.settle()) reporter.end_on_signal();
  return reporter.summary();
}

// The summary line of a walk, and the exit status of the batch.
int finish(const Request& request, const Summary& summary) {
  if (request.recursive && (!request.quiet || summary.failed > 0)) tell(summary.line(request.command));
  return exit_status_of(summary.worst);
}

// The one line told when the system refuses to lock secrets in memory.
void tell_lock_refused() {
  tell(message_name() + ": warning: the code and keys could not be locked in memory (RLIMIT_MEMLOCK); "
       "they may be written to swap");
}

}  // namespace

int run_batch(const Request& request, const cipher::KeyMaterial& keys) {
  plat::set_lock_refused_notice(tell_lock_refused);  // before any secret is held
  if (cipher::holds_sentinel(keys.mutate)) {
    std::fprintf(stderr, "%s: %s", message_name().c_str(), kNotInitialized);
    return kGeneralStatus;
  }
  if (request.to_stdout) return run_pipe(request, keys);
  plat::install_termination_handlers();
  std::setlocale(LC_ALL, "");  // typed characters are read in the locale's character set
  const std::vector<BatchFile> files = batch_files(request);
  const Summary settled = tell_settled(request, files);
  if (settled.done + settled.skipped + settled.failed == files.size()) return finish(request, settled);
  BatchCodes codes;
  const std::string problem =
      request.command == Command::recode
          ? read_old_and_new_code(request.code_fd, codes.old_code.typed(), codes.code.typed())
          : read_code(request.code_fd, request.command == Command::encrypt, codes.code.typed());
  if (!problem.empty()) {
    tell(message_name() + ": " + problem + "; nothing was changed");
    return exit_status_of(worse(settled.worst, Failure::key));
  }
  codes.code.derive_key();
  codes.old_code.derive_key();
  recover(request.quiet);
  return finish(request, work_through(request, files, codes, keys, settled));
}

}  // namespace quardel

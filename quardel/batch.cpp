// The subcommands over many files: the code (two for recode), the recovery of operations cut
// short, each listed file through its road or the check, a line for each and
// the summary of a walk.
#include "quardel/batch.h"

#include <array>
#include <clocale>
#include <cstdio>
#include <string>

#include "cipher/format.h"
#include "cipher/keyblock.h"
#include "pass/kit.h"
#include "platform/file.h"
#include "platform/process.h"
#include "quardel/batch_files.h"
#include "quardel/check.h"
#include "quardel/code.h"
#include "quardel/code_input.h"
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

// What became of one file: its line, how it counts, and whether a
// termination signal cut the batch short there.
struct FileReport {
  std::string line;
  Tally tally = Tally::failed;
  bool interrupted = false;
  std::string repaired{};  // a road's replace::Result::repaired, for the line its tail gives
};

FileReport done(std::string line) { return {std::move(line), Tally::done, false}; }
FileReport failure(std::string line) { return {std::move(line), Tally::failed, false}; }

// A file encrypt finds already encrypted: skipped when a walk found it,
// refused when it was named.
FileReport already_encrypted(const BatchFile& file) {
  if (file.walked) return FileReport{file.chosen.shown + ": already encrypted, skipped", Tally::skipped, false};
  return failure(file.chosen.shown + ": already encrypted; unchanged (--force encrypts it again)");
}

void tell(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// An interrupted road left the name holding the original (the same file as
// before) or the complete result (the file the road renamed onto it).
FileReport interrupted(const BatchFile& file, const char* done_word) {
  const std::optional<struct stat> after = plat::entry_status(file.chosen.host_path);
  const bool same = file.entry && after && plat::same_file(*file.entry, *after);
  if (same) return {file.chosen.shown + ": interrupted, unchanged", Tally::failed, true};
  return {file.chosen.shown + ": " + done_word, Tally::done, true};
}

// The word for a file the subcommand has done.
const char* done_word_of(Command command) {
  if (command == Command::repair) return "intact or repaired";
  return command == Command::encrypt ? "encrypted" : command == Command::recode ? "recoded" : "decoded";
}

// "; repaired 3 chunks" after a line, for a file its recovery data repaired.
std::string repaired_note(const std::string& repaired) { return repaired.empty() ? "" : "; " + repaired; }
// " (beyond repair: ...)" after "damaged", where the recovery data says
// what is lost.
std::string loss_note(const std::string& lost) { return lost.empty() ? "" : " (" + lost + ")"; }

// The line for how a road ended.
FileReport road_line(const replace::Result& result, Command command, const BatchFile& file) {
  const std::string& shown = file.chosen.shown;
  const bool encrypting = command == Command::encrypt;
  const char* done_word = done_word_of(command);
  switch (result.outcome) {
    case replace::Outcome::done: return done(shown + ": " + done_word + repaired_note(result.repaired));
    case replace::Outcome::not_encrypted: return failure(shown + ": not encrypted by Quardel, unchanged");
    case replace::Outcome::wrong_code: return failure(shown + ": " + kWrongCode + "; unchanged");
    case replace::Outcome::damaged: return failure(shown + ": damaged" + loss_note(result.repaired) + "; unchanged");
    case replace::Outcome::failed:
      return failure(shown + ": " + result.what + (result.file_changed ? "" : "; unchanged"));
    case replace::Outcome::container_failed:
      if (!encrypting) return failure(shown + ": the encrypted data is damaged, unchanged");
      return failure(shown + ": " + result.what + "; unchanged");
    case replace::Outcome::changed:
      return failure(shown + ": " + result.what + "; rolled back, left as the other program left it");
    case replace::Outcome::cancelled: return failure(shown + ": cancelled, unchanged");
    case replace::Outcome::interrupted: return interrupted(file, done_word);
    case replace::Outcome::already_encrypted: return already_encrypted(file);
  }
  return failure(shown + ": failed");
}

// The line for how a road ended, keeping what its recovery data repaired
// for the line its tail gives.
FileReport road_report(const replace::Result& result, Command command, const BatchFile& file) {
  FileReport report = road_line(result, command, file);
  report.repaired = result.repaired;
  return report;
}

FileReport check_report(const CheckResult& result, const std::string& shown) {
  switch (result.outcome) {
    case CheckOutcome::whole:
      if (result.repaired.empty()) return done(shown + ": right code, whole");
      return done(shown + ": right code, whole; " + result.repaired + " in memory, the file is unchanged");
    case CheckOutcome::not_encrypted: return failure(shown + ": not encrypted by Quardel");
    case CheckOutcome::wrong_code: return failure(shown + ": " + kWrongCode);
    case CheckOutcome::damaged: return failure(shown + ": damaged" + loss_note(result.repaired));
    case CheckOutcome::failed: return failure(shown + ": " + result.what);
    case CheckOutcome::interrupted: return {shown + ": interrupted", Tally::failed, true};
  }
  return failure(shown + ": failed");
}

// Whether the regular file at `host` begins with the signature of either
// format, or (`or_recovery_data`) shows recovery data where it lost its
// signature; false too when it cannot be opened or read (its road then says
// why).
bool carries_signature(const std::string& host, bool or_recovery_data = false) {
  plat::Result<plat::File> file = plat::File::open(host, plat::FileMode::read);
  if (!file) return false;
  std::array<uint8_t, cipher::recovery::kProbeLen> first{};
  const std::span<uint8_t> probe = std::span(first).first(or_recovery_data ? first.size() : cipher::kFormatProbeLen);
  const plat::Result<size_t> got = file->read_full(probe);
  if (!got) return false;
  const std::span<const uint8_t> seen = probe.first(*got);
  return cipher::file_format(seen) != cipher::FileFormat::neither ||
         (or_recovery_data && cipher::recovery::shows_recovery_data(seen));
}

// The refusal or skip of a file that is already as the subcommand would
// make it: encrypted for encrypt (unless forced), not encrypted for decode,
// check and recode. Only a walked file is skipped; a named one not encrypted is
// left to its road or check, which says so.
std::optional<FileReport> already_so(const Request& request, const BatchFile& file) {
  if (request.command == Command::encrypt) {
    if (request.force || !carries_signature(file.chosen.host_path)) return std::nullopt;
    return already_encrypted(file);
  }
  const bool keyless = request.command == Command::repair || request.scrub;
  if (!file.walked || carries_signature(file.chosen.host_path, keyless)) return std::nullopt;
  return FileReport{file.chosen.shown + ": not encrypted, skipped", Tally::skipped, false};
}

// What a repair did to one file.
FileReport repair_report(const replace::Repaired& repaired, const BatchFile& file) {
  const std::string& shown = file.chosen.shown;
  switch (repaired.road.outcome) {
    case replace::Outcome::done: return done(shown + ": " + repaired.found.words());
    case replace::Outcome::not_encrypted: return failure(shown + ": has no recovery data; unchanged");
    case replace::Outcome::damaged: return failure(shown + ": " + repaired.found.words() + "; unchanged");
    default: return road_report(repaired.road, Command::repair, file);
  }
}

// The codes of a batch: the one code, or a recode's old code and new code
// (`code` is the new one there).
struct BatchCodes {
  TypedCode code;
  TypedCode old_code;
};

// The one call into in-place replacement: the road for one chosen file,
// writing new files in the chosen format with what the batch lends it (its
// kit, and where its commit's tail is left).
replace::Result run_road(Command command, const BatchFile& file, const BatchCodes& codes,
                         const cipher::KeyMaterial& keys, replace::Progress& progress, replace::InBatch batch,
                         unsigned recovery) {
  switch (command) {
    case Command::encrypt:
      return replace::encrypt(file.chosen, codes.code.code_key(), keys, progress, chosen_format(), batch,
                              recovery);
    case Command::recode:
      return replace::recode(file.chosen, codes.old_code.code_key(), codes.code.code_key(), keys, progress,
                             chosen_format(), batch, recovery);
    default:
      return replace::decode(file.chosen, codes.code.code_key(), keys, progress, batch);
  }
}

// Works on one listed file that is not settled. A road whose commit left its
// tail in `batch.tail` has no report yet: that is the tail's to give.
FileReport run_file(const Request& request, const BatchFile& file, const BatchCodes& codes,
                    const cipher::KeyMaterial& keys, ProgressBar& bar, replace::InBatch batch) {
  if (std::optional<FileReport> skip = already_so(request, file)) return *skip;
  if (request.command == Command::check) {
    return check_report(check_path(file.chosen, codes.code.code_key(), keys, bar), file.chosen.shown);
  }
  if (request.command == Command::repair) {
    // The road runs its own tail, so that its line can say what it repaired.
    return repair_report(replace::repair(file.chosen, bar, {batch.kit, nullptr}), file);
  }
  batch.keep_encrypted = !request.force;  // the test above is advice; the road decides on the pinned bytes
  return road_report(run_road(request.command, file, codes, keys, bar, batch, request.recovery), request.command,
                     file);
}

// A line of what the recovery of one operation found and did, or of what it
// refused to trust.
std::string recovery_line(const replace::Recovery& r) {
  if (r.action == replace::Recovered::directory_refused || r.action == replace::Recovered::record_refused) {
    const char* what = r.action == replace::Recovered::directory_refused ? "the journal directory"
                                                                       : "a journal record";
    return message_name() + ": " + r.file + ": " + what + " was refused (" + r.why + "); nothing was touched";
  }
  std::string line = message_name() + ": " + r.file + ": ";
  line += r.encrypting ? "an encryption" : "a decoding";
  switch (r.action) {
    case replace::Recovered::finished: line += " was cut short; it is finished"; break;
    case replace::Recovered::rolled_back: line += " was cut short and rolled back"; break;
    case replace::Recovered::left_alone: line += " was cut short; the file changed since"; break;
    case replace::Recovered::directory_refused:
    case replace::Recovered::record_refused: break;  // worded above
  }
  auto list = [&line](const char* label, const std::vector<std::string>& names) {
    for (size_t k = 0; k < names.size(); ++k) line += (k == 0 ? label : ", ") + names[k];
  };
  list("; cleaned up: ", r.cleaned);
  list("; left untouched: ", r.left);
  return line;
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

// The counts of a batch's files, for the summary of a walk.
struct Summary {
  size_t done = 0;
  size_t skipped = 0;
  size_t failed = 0;

  void count(Tally tally) {
    if (tally == Tally::done) ++done;
    if (tally == Tally::skipped) ++skipped;
    if (tally == Tally::failed) ++failed;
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
    case Command::repair: return "repairing";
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
    place.bytes_total += file.entry ? static_cast<uint64_t>(file.entry->st_size) : 0;
  }
  std::vector<std::optional<BatchPlace>> places(files.size());
  if (place.files < 2) return places;
  size_t number = 0;
  for (size_t k = 0; k < files.size(); ++k) {
    if (files[k].settled) continue;
    place.file = ++number;
    place.file_bytes = files[k].entry ? static_cast<uint64_t>(files[k].entry->st_size) : 0;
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
  Reporter(const Request& request, const std::vector<BatchFile>& files) : request_(request), files_(files) {}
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
      pending_repaired_ = report.repaired;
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
    replace::Result result = finisher_.wait();
    if (result.outcome == replace::Outcome::done) result.repaired = pending_repaired_;
    return emit(road_report(result, request_.command, file));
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
    summary_.count(report.tally);
    return report.interrupted;
  }

  const Request& request_;
  const std::vector<BatchFile>& files_;
  replace::Finisher finisher_;
  std::optional<size_t> pending_;  // the file whose tail the finisher runs
  std::string pending_repaired_;   // what its road's recovery data repaired
  Summary summary_;
};

// Works through the listed files, a line for each, and returns the counts.
// The roads share one kit, so that each file's threads and buffers are the
// file before's; one file's commit tail (the wipe of its original and the
// syncs) runs while the next file runs its road; the bar counts each road's
// own pass.
Summary work_through(const Request& request, const std::vector<BatchFile>& files, const BatchCodes& codes,
                     const cipher::KeyMaterial& keys) {
  pass::Kit kit;
  const bool bar_shown = !request.quiet && ProgressBar::stderr_is_terminal();
  const int width = bar_shown ? ProgressBar::stderr_width() : 80;
  const std::vector<std::optional<BatchPlace>> places = batch_places(files);
  Reporter reporter(request, files);
  for (size_t k = 0; k < files.size(); ++k) {
    if (plat::termination_requested() != 0) reporter.end_on_signal();  // the rest stay untouched
    const BatchFile& file = files[k];
    FileReport report;
    std::optional<replace::Tail> tail;
    if (file.settled) {
      report = {file.settled->line, file.settled->tally, false};
    } else {
      ProgressBar bar(file.chosen.shown, label_of(request.command), stderr, bar_shown, width, places[k]);
      report = run_file(request, file, codes, keys, bar, {&kit, &tail});
      bar.end_line(report.interrupted);
    }
    if (reporter.add(k, report, std::move(tail))) reporter.end_on_signal();
  }
  if (reporter.settle()) reporter.end_on_signal();
  return reporter.summary();
}

// The scrub's counts by state, and their sizes.
struct ScrubTally {
  std::array<size_t, 6> files{};
  std::array<uint64_t, 6> bytes{};
  void count(const ScrubResult& r) {
    ++files[static_cast<size_t>(r.state)];
    bytes[static_cast<size_t>(r.state)] += r.size;
  }
  [[nodiscard]] size_t of(ScrubState state) const { return files[static_cast<size_t>(state)]; }
  // "quardel: 4 files: 2 intact (10.8 MiB), 1 repairable (1.0 MiB), ...".
  [[nodiscard]] std::string line() const {
    static const char* const kWords[] = {"intact", "repairable", "beyond repair", "without recovery data", "failed",
                                         "interrupted"};
    size_t total = 0;
    for (size_t n : files) total += n;
    std::string text = message_name() + ": " + std::to_string(total) + (total == 1 ? " file" : " files");
    for (size_t k = 0; k < 5; ++k) {
      text += (k == 0 ? ": " : ", ") + std::to_string(files[k]) + " " + kWords[k];
      if (files[k] > 0 && k < 4) text += " (" + cipher::recovery::size_words(bytes[k]) + ")";
    }
    return text;
  }
};

// One row of the scrub's table: state, size, name and what was found.
std::string scrub_row(const ScrubResult& r, const std::string& shown) {
  static const char* const kStates[] = {"intact", "repairable", "beyond repair", "no recovery data", "failed",
                                        "interrupted"};
  std::string detail;
  switch (r.state) {
    case ScrubState::repairable:
      detail = r.found.chunks_rebuilt > 0 ? std::to_string(r.found.chunks_rebuilt) + " damaged chunks to rebuild"
                                          : "damaged recovery data to rebuild";
      break;
    case ScrubState::beyond_repair: detail = r.found.words().substr(std::string_view("beyond repair: ").size()); break;
    case ScrubState::failed: detail = r.what; break;
    default: break;
  }
  char row[64];
  std::snprintf(row, sizeof row, "%-17s %10s  ", kStates[static_cast<size_t>(r.state)],
                cipher::recovery::size_words(r.size).c_str());
  return row + shown + (detail.empty() ? "" : "  " + detail);
}

// check --scrub: each file read through its recovery data, without the
// code, a row of the table on standard output for each and the summary
// line; status 1 when any file is beyond repair or could not be read.
int run_scrub(const Request& request) {
  plat::install_termination_handlers();
  const bool bar_shown = !request.quiet && ProgressBar::stderr_is_terminal();
  const int width = bar_shown ? ProgressBar::stderr_width() : 80;
  std::printf("%-17s %10s  %s\n", "state", "size", "file");
  ScrubTally tally;
  for (const BatchFile& file : batch_files(request)) {
    if (plat::termination_requested() != 0) plat::end_on_signal();
    if (file.settled) {
      if (file.settled->tally == Tally::failed) tell(file.settled->line);
      continue;
    }
    if (std::optional<FileReport> skip = already_so(request, file)) continue;
    ProgressBar bar(file.chosen.shown, "scrubbing", stderr, bar_shown, width, std::nullopt);
    const ScrubResult result = scrub_path(file.chosen, bar);
    bar.end_line(result.state == ScrubState::interrupted);
    if (result.state == ScrubState::interrupted) plat::end_on_signal();
    tally.count(result);
    if (!request.quiet || result.state == ScrubState::beyond_repair || result.state == ScrubState::failed) {
      std::printf("%s\n", scrub_row(result, file.chosen.shown).c_str());
    }
  }
  std::printf("%s\n", tally.line().c_str());
  const bool flushed = std::fflush(stdout) == 0;
  return flushed && tally.of(ScrubState::beyond_repair) == 0 && tally.of(ScrubState::failed) == 0 ? 0 : 1;
}

}  // namespace

int run_batch(const Request& request, const cipher::KeyMaterial& keys) {
  if (request.scrub) return run_scrub(request);
  if (request.command == Command::repair) {
    plat::install_termination_handlers();
    recover(request.quiet);
    const Summary summary = work_through(request, batch_files(request), {}, keys);
    if (request.recursive && (!request.quiet || summary.failed > 0)) tell(summary.line(request.command));
    return summary.failed == 0 ? 0 : 1;
  }
  if (cipher::holds_sentinel(keys.mutate)) {
    std::fprintf(stderr, "%s: %s", message_name().c_str(), kNotInitialized);
    return 1;
  }
  if (request.to_stdout) return run_pipe(request, keys);
  plat::install_termination_handlers();
  std::setlocale(LC_ALL, "");  // typed characters are read in the locale's character set
  BatchCodes codes;
  const std::string problem =
      request.command == Command::recode
          ? read_old_and_new_code(request.code_fd, codes.old_code.typed(), codes.code.typed())
          : read_code(request.code_fd, request.command == Command::encrypt, codes.code.typed());
  if (!problem.empty()) {
    tell(message_name() + ": " + problem + "; nothing was changed");
    return 1;
  }
  codes.code.derive_key();
  codes.old_code.derive_key();
  recover(request.quiet);
  const Summary summary = work_through(request, batch_files(request), codes, keys);
  if (request.recursive && (!request.quiet || summary.failed > 0)) tell(summary.line(request.command));
  return summary.failed == 0 ? 0 : 1;
}

}  // namespace quardel

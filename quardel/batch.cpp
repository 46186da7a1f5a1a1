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
#include "pass/pass.h"
#include "platform/file.h"
#include "platform/locked_memory.h"
#include "platform/process.h"
#include "platform/shown_name.h"
#include "quardel/batch_files.h"
#include "quardel/check.h"
#include "quardel/code.h"
#include "quardel/code_input.h"
#include "quardel/exit_status.h"
#include "quardel/flight.h"
#include "quardel/format_choice.h"
#include "quardel/pipe.h"
#include "quardel/progress_bar.h"
#include "replace/finisher.h"
#include "replace/group_sync.h"
#include "replace/recovery.h"
#include "replace/roads.h"
#include "replace/tail.h"
#include "replace/tempname.h"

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
constexpr char kCodeReused[] =
    "moved to the modern format, it needs a new code: the compatible header gives away the old code's key "
    "number, which would cut the search for the modern file's code 65,000-fold";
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
  std::string repaired{};  // a road's replace::Result::repaired, for the line its tail gives
};

// `note` follows the word as a line's fate does: what the recovery data
// repaired.
FileReport done(const std::string& shown, const std::string& word, const std::string& note = "") {
  return {file_line(shown, word, note), Tally::done, false, Failure::none};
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
  if (command == Command::repair) return "intact or repaired";
  return command == Command::encrypt ? "encrypted" : command == Command::recode ? "recoded" : "decoded";
}

// " (beyond repair: ...)" after "damaged", where the recovery data says
// what is lost.
std::string loss_note(const std::string& lost) {
  std::string note;
  if (!lost.empty()) {
    note += " (";
    note += lost;
    note += ")";
  }
  return note;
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
    case replace::Outcome::done: return done(shown, done_word, result.repaired);
    case replace::Outcome::not_encrypted: return failure(shown, "not encrypted by Quardel", "unchanged", Failure::file);
    case replace::Outcome::compatible_refused: return failure(shown, kCompatibleRefused, "unchanged", Failure::file);
    case replace::Outcome::wrong_code: return failure(shown, kWrongCode, "unchanged", Failure::key);
    case replace::Outcome::damaged:
      return failure(shown, "damaged" + loss_note(result.repaired), "unchanged", Failure::damaged);
    case replace::Outcome::failed: return failure(shown, what, result.file_changed ? "" : "unchanged", Failure::io);
    case replace::Outcome::container_failed:
      if (!encrypting) return failure(shown, "the encrypted data is damaged", "unchanged", Failure::damaged);
      return failure(shown, what, "unchanged", Failure::io);
    case replace::Outcome::changed:
      return failure(shown, what, "rolled back, left as the other program left it", Failure::file);
    case replace::Outcome::cancelled: return failure(shown, "cancelled", "unchanged", Failure::file);
    case replace::Outcome::interrupted: return interrupted(file, done_word);
    case replace::Outcome::already_encrypted: return already_encrypted(file);
    case replace::Outcome::code_reused: return failure(shown, kCodeReused, "unchanged", Failure::key);
  }
  return failure(shown, "failed", "", Failure::io);
}

// A road's line, with the format it wrote or read and what its recovery
// data repaired, for a tail still to come.
FileReport road_report(const replace::Result& result, Command command, const BatchFile& file) {
  FileReport report = road_line(result, command, file);
  report.format = result.format;
  report.repaired = result.repaired;
  return report;
}

FileReport check_report(const CheckResult& result, const std::string& shown) {
  switch (result.outcome) {
    case CheckOutcome::whole: {
      const std::string whole = "right code, whole" + format_words(result.format);
      if (result.repaired.empty()) return done(shown, whole);
      return done(shown, whole, result.repaired + " in memory, the file is unchanged");
    }
    case CheckOutcome::not_encrypted: return failure(shown, "not encrypted by Quardel", "", Failure::file);
    case CheckOutcome::compatible_refused: return failure(shown, kCompatibleRefused, "", Failure::file);
    case CheckOutcome::wrong_code: return failure(shown, kWrongCode, "", Failure::key);
    case CheckOutcome::damaged: return failure(shown, "damaged" + loss_note(result.repaired), "", Failure::damaged);
    case CheckOutcome::failed: return failure(shown, plat::shown_name(result.what), "", Failure::io);
    case CheckOutcome::interrupted: return {file_line(shown, "interrupted", ""), Tally::failed, true, Failure::io};
  }
  return failure(shown, "failed", "", Failure::io);
}

// What a repair did to one file.
FileReport repair_report(const replace::Repaired& repaired, const BatchFile& file) {
  const std::string& shown = file.chosen.shown;
  switch (repaired.road.outcome) {
    case replace::Outcome::done: return done(shown, repaired.found.words());
    case replace::Outcome::not_encrypted: return failure(shown, "has no recovery data", "unchanged", Failure::file);
    case replace::Outcome::damaged: return failure(shown, repaired.found.words(), "unchanged", Failure::damaged);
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
// How a road writes its result: the chosen format and limits, and the
// request's share of recovery data (`keeps_own`: a recode that keeps each
// file's format).
cipher::Writing writing_of(const Request& request, bool keeps_own) {
  cipher::Writing writing{chosen_format(), chosen_limits(), keeps_own};
  writing.recovery = request.recovery;
  return writing;
}

// writing new files in the chosen format and limits (recode without
// --format: each file's own format) with what the batch lends it (its kit,
// and where its commit's tail is left).
replace::Result run_road(const Request& request, const BatchFile& file, const BatchCodes& codes,
                         const cipher::KeyMaterial& keys, replace::Progress& progress, replace::InBatch batch) {
  batch.compatible_refused = compatible_refused();
  switch (request.command) {
    case Command::encrypt:
      return replace::encrypt(file.chosen, codes.code.code_key(), keys, progress,
                              writing_of(request, false), batch);
    case Command::recode:
      return replace::recode(file.chosen, codes.old_code.code_key(), codes.code.code_key(), keys, progress,
                             writing_of(request, !request.format_given), batch);
    default:
      return replace::decode(file.chosen, codes.code.code_key(), keys, progress, batch);
  }
}

// Works on one listed file that is not settled, looked at again first: the
// code may have taken minutes to type. A road whose commit left its tail in
// `batch.tail` has no report yet: that is the tail's to give.
FileReport run_file(const Request& request, const BatchFile& file, const BatchCodes& codes,
                    const cipher::KeyMaterial& keys, replace::Progress& bar, replace::InBatch batch) {
  if (std::optional<Settled> settled = look_at(file, request)) return report_of(*settled);
  if (request.command == Command::check) {
    return check_report(check_path(file.chosen, codes.code.code_key(), keys, bar, compatible_refused()),
                        file.chosen.shown);
  }
  if (request.command == Command::repair) {
    // The road runs its own tail, so that its line can say what it repaired.
    return repair_report(replace::repair(file.chosen, bar, {batch.kit, nullptr}), file);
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
    replace::Result tail_result = finisher_.wait();
    tail_result.format = pending_format_;  // the road's: the tail writes nothing
    if (tail_result.outcome == replace::Outcome::done) tail_result.repaired = pending_repaired_;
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
  std::string pending_repaired_;   // what its road's recovery data repaired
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

// The roads of a batch's small files in flight at once, each on a thread of
// its own that mostly waits for the shared syncs: the more wait for one
// sync, the fewer syncs (on ext4, 64 roads took half the time of 16 and
// two thirds of 32). Fewer than kTempCandidates, so that roads in one
// directory always find free names for their temporaries.
constexpr size_t kRoadsInFlight = 64;
static_assert(kRoadsInFlight < replace::kTempCandidates);

// The progress of a road in flight: the batch's thread draws the bar.
class Unshown final : public replace::Progress {
 public:
  void step(replace::Step) override {}
  void advance(uint64_t, uint64_t) override {}
};

// Whether file `k` goes in flight with others: a road of a file that is
// not settled and so small that its pass runs on the road's thread alone.
bool flies(const Request& request, const BatchFile& file) {
  const bool road = request.command == Command::encrypt || request.command == Command::decode ||
                    request.command == Command::recode;
  return road && !file.settled && file.entry && file.entry->size < pass::kThreadsFrom;
}

// The files a batch works through, and how: one at a time with the batch's
// kit, or a run of small files in flight at once, sharing their syncs.
class WorkThrough {
 public:
  WorkThrough(const Request& request, const std::vector<BatchFile>& files, const BatchCodes& codes,
              const cipher::KeyMaterial& keys, const Summary& settled)
      : request_(request), files_(files), codes_(codes), keys_(keys),
        bar_shown_(!request.quiet && ProgressBar::stderr_is_terminal()),
        width_(bar_shown_ ? ProgressBar::stderr_width() : 80), places_(batch_places(files)),
        reporter_(request, files, settled) {}

  Summary run() {
    for (size_t k = 0; k < files_.size();) {
      if (plat::termination_requested() != 0) reporter_.end_on_signal();  // the rest stay untouched
      const size_t end = run_end(k);
      if (end - k >= 2) {
        fly(k, end);
        k = end;
        continue;
      }
      if (!files_[k].settled) alone(k);
      ++k;
    }
    if (reporter_.settle()) reporter_.end_on_signal();
    return reporter_.summary();
  }

 private:
  // The end of the run of files from `k` that fly (settled ones among them
  // are skipped), or k + 1 where file `k` does not.
  [[nodiscard]] size_t run_end(size_t k) const {
    size_t end = k;
    while (end < files_.size() && (files_[end].settled || flies(request_, files_[end]))) ++end;
    while (end > k && files_[end - 1].settled) --end;
    return std::max(end, k + 1);
  }

  // One file's road with the batch's kit, its commit's tail left to run
  // while the next file runs its road; the bar counts the road's own pass.
  void alone(size_t k) {
    const BatchFile& file = files_[k];
    std::optional<replace::Tail> tail;
    ProgressBar bar(file.chosen.shown, label_of(request_.command), stderr, bar_shown_, width_, places_[k]);
    const FileReport report = run_file(request_, file, codes_, keys_, bar, {&kit_, &tail});
    bar.end_line(report.interrupted);
    if (reporter_.add(k, report, std::move(tail))) reporter_.end_on_signal();
  }

  // The files [first, end), settled ones skipped, in flight at once, each
  // road running its own tail and sharing the batch's syncs. Their lines
  // come in file order; while the batch waits for a file, the bar shows
  // its place in the batch. A termination signal lets the roads in flight
  // halt or finish, gives their lines and ends the program.
  void fly(size_t first, size_t end) {
    if (reporter_.settle()) reporter_.end_on_signal();
    std::vector<size_t> items;
    for (size_t k = first; k < end; ++k) {
      if (!files_[k].settled) items.push_back(k);
    }
    Flight<FileReport> flight(items.size(), kRoadsInFlight, [&](size_t item, pass::Kit& kit) {
      Unshown progress;
      replace::InBatch batch{&kit, nullptr};
      batch.group = &group_;
      return run_file(request_, files_[items[item]], codes_, keys_, progress, batch);
    });
    bool cut = false;
    for (size_t item = 0; item < items.size(); ++item) {
      const BatchFile& file = files_[items[item]];
      ProgressBar bar(file.chosen.shown, label_of(request_.command), stderr, bar_shown_, width_, places_[items[item]]);
      bar.advance(0, file.entry->size);
      const std::optional<FileReport> report = flight.take(item);
      bar.end_line(report && report->interrupted);
      if (!report) break;  // never begun: a termination came first
      cut = reporter_.add(items[item], *report, std::nullopt) || cut;
    }
    if (cut || plat::termination_requested() != 0) reporter_.end_on_signal();
  }

  const Request& request_;
  const std::vector<BatchFile>& files_;
  const BatchCodes& codes_;
  const cipher::KeyMaterial& keys_;
  const bool bar_shown_;
  const int width_;
  const std::vector<std::optional<BatchPlace>> places_;
  pass::Kit kit_;              // the roads' one at a time
  replace::GroupSync group_;   // the syncs shared by the roads in flight
  Reporter reporter_;          // last: its tail ends before the kit goes
};

// Works through the listed files not settled, a line for each, and returns
// the counts, `settled` (the files settled before) among them.
// The roads of big files share one kit, so that each file's threads and
// buffers are the file before's; one file's commit tail (the wipe of its
// original and the syncs) runs while the next file runs its road; the bar
// counts each road's own pass. Runs of small files go in flight at once,
// sharing their syncs.
Summary work_through(const Request& request, const std::vector<BatchFile>& files, const BatchCodes& codes,
                     const cipher::KeyMaterial& keys, const Summary& settled) {
  return WorkThrough(request, files, codes, keys, settled).run();
}

// The scrub's counts by state, and their sizes.
struct ScrubTally {
  std::array<size_t, 6> files{};
  std::array<uint64_t, 6> bytes{};
  void count(const ScrubResult& r) {
    ++files[static_cast<size_t>(r.state)];
    bytes[static_cast<size_t>(r.state)] += r.size;
  }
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

// The failure a scrub's state counts as: beyond repair is damage (5), a
// file that could not be read an I/O failure (3); intact, repairable and
// without recovery data are none (a file to repair is found, not failed).
Failure failure_of(ScrubState state) {
  switch (state) {
    case ScrubState::beyond_repair: return Failure::damaged;
    case ScrubState::failed:
    case ScrubState::interrupted: return Failure::io;
    case ScrubState::intact:
    case ScrubState::repairable:
    case ScrubState::no_recovery_data: break;
  }
  return Failure::none;
}

// check --scrub: each file read through its recovery data, without the
// code, a row of the table on standard output for each and the summary
// line. A file settled before is told as the batch tells it, and counts
// its failure; the status is the worst failure met (failure_of).
int run_scrub(const Request& request) {
  plat::install_termination_handlers();
  const bool bar_shown = !request.quiet && ProgressBar::stderr_is_terminal();
  const int width = bar_shown ? ProgressBar::stderr_width() : 80;
  std::printf("%-17s %10s  %s\n", "state", "size", "file");
  ScrubTally tally;
  Failure worst = Failure::none;
  for (const BatchFile& file : batch_files(request)) {
    if (plat::termination_requested() != 0) plat::end_on_signal();
    if (file.settled) {
      if (file.settled->tally == Tally::failed) tell(file.settled->line);
      worst = worse(worst, file.settled->failure);
      continue;
    }
    ProgressBar bar(file.chosen.shown, "scrubbing", stderr, bar_shown, width, std::nullopt);
    const ScrubResult result = scrub_path(file.chosen, bar);
    bar.end_line(result.state == ScrubState::interrupted);
    if (result.state == ScrubState::interrupted) plat::end_on_signal();
    tally.count(result);
    worst = worse(worst, failure_of(result.state));
    if (!request.quiet || result.state == ScrubState::beyond_repair || result.state == ScrubState::failed) {
      std::printf("%s\n", scrub_row(result, file.chosen.shown).c_str());
    }
  }
  std::printf("%s\n", tally.line().c_str());
  if (std::fflush(stdout) != 0) worst = worse(worst, Failure::io);
  return exit_status_of(worst);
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
  if (request.scrub) return run_scrub(request);
  if (request.command == Command::repair) {
    plat::install_termination_handlers();
    recover(request.quiet);
    const std::vector<BatchFile> files = batch_files(request);
    const Summary settled = tell_settled(request, files);
    return finish(request, work_through(request, files, {}, keys, settled));
  }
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

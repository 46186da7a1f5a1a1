// The journal's records on the command line: one line per record with its
// state and what it holds, and the removal of one by its ID.
#include "quardel/records.h"

#include <cerrno>
#include <string>
#include <vector>

#include "replace/journal.h"
#include "replace/records.h"

namespace quardel {

namespace {

// The switch has no default case, so compilers that warn about unhandled enumerators can point out
// a state added later. A value outside the listed ones gets the empty word.
const char* state_word(replace::RecordEntry::State state) {
  switch (state) {
    case replace::RecordEntry::State::kept: return "kept";
    case replace::RecordEntry::State::running: return "in use";
    case replace::RecordEntry::State::waiting: return "to be recovered at the next start";
  }
  return "";
}

// Prints every record, then how to drop one that is kept.
int list(std::FILE* out, std::FILE* err) {
  const plat::Result<std::vector<replace::RecordEntry>> entries = replace::list_records();
  if (!entries) {
    std::fprintf(err, "%s\n",
                 plat::describe(message_name() + ": cannot read the journal in", replace::journal::directory(),
                                entries.status())
                     .c_str());
    return 1;
  }
  bool any_kept = false;
  // The loop notes whether any record is kept, because the hint on dropping is printed once, after
  // the whole list. A list with only "in use" records ends without it.
  for (const replace::RecordEntry& entry : *entries) {
    std::fprintf(out, "%s %s: %s\n", entry.id.c_str(), state_word(entry.state), entry.holds.c_str());
    any_kept = any_kept || entry.state == replace::RecordEntry::State::kept;
  }
  // An empty journal is a normal answer: it goes to `out` and the status stays 0.
  if (entries->empty()) std::fputs("No journal record is kept.\n", out);
  if (any_kept) {
    std::fprintf(out, "Once you have dealt with a kept record's files, '%s check --drop-record ID' removes it.\n",
                 message_name().c_str());
  }
  return 0;
}

// Removes the record `id` and says what it held.
int drop(const std::string& id, std::FILE* out, std::FILE* err) {
  // The removal is tried first, and the form of `id` is looked at only after a failure, to choose
  // the wording.
  const plat::Result<replace::RecordEntry> dropped = replace::drop_record(id);
  if (dropped) {
    std::fprintf(out, "Dropped record %s: %s. Its files are left as they are.\n", id.c_str(),
                 dropped->holds.c_str());
    return 0;
  }
  const plat::Status& failed = dropped.status();
  std::string why;
  // This test comes before the error codes, so a mistyped ID such as "12" is told about its form
  // whatever status the removal returned.
  if (!replace::journal::is_record_id(id)) {
    // ENOENT counts as "no record" only without a refusal; with one, the general wording below
    // describes the status.
    why = "'" + id + "' is no record's ID (16 hex digits, as check --records lists them)";
  } else if (failed.error == ENOENT && failed.refusal == plat::Refusal::none) {
    why = "no record " + id + " in " + replace::journal::directory();
  } else if (failed.error == EWOULDBLOCK) {
    why = "record " + id + " is held by a running road; it is not dropped";
  } else {
    why = plat::describe("cannot drop record " + id + " in", replace::journal::directory(), failed);
  }
  std::fprintf(err, "%s: %s\n", message_name().c_str(), why.c_str());
  return 1;
}

}  // namespace

bool asks_for_records(const Request& request) {
  return request.command == Command::check && (request.list_records || !request.drop_record.empty());
}

// Call it only when asks_for_records() holds: without `list_records` it goes straight to drop(),
// even with an empty ID. When both are set, the list wins and nothing is dropped.
int answer_records(const Request& request, std::FILE* out, std::FILE* err) {
  const int status = request.list_records ? list(out, err) : drop(request.drop_record, out, err);
  // Buffered text may fail only when flushed, as on a full disk, and ferror() also catches an
  // earlier failed write. Either turns a 0 into 1, though a dropped record stays dropped.
  return std::fflush(out) == 0 && std::ferror(out) == 0 ? status : 1;
}

}  // namespace quardel

// Recovery after a crash: at start-up, every journal record that no running
// program holds is finished or rolled back, touching only files in the chosen
// file's own directory whose identity is in full the one the record names,
// and only when the journal directory and the record are the user's own.
#pragma once

#include <string>
#include <vector>

namespace replace {

enum class Recovered {
  finished,     // the chosen name held the result: the original and leftovers wiped and removed
  rolled_back,  // the chosen name held the original: the temporaries wiped and removed
  left_alone,   // the chosen name held neither: nothing was touched
  // The journal directory is not safely the user's own (a symbolic link,
  // not a directory, another user's, or others may write in it): no record
  // in it was read and nothing was touched. `file` is the directory.
  directory_refused,
  // A record is not safely the user's own (a link, not a regular file,
  // another user's), or it names a file outside the chosen file's directory:
  // nothing it names was touched, and it is kept. `file` is the record.
  record_refused,
};

// What was found of one operation cut short, and what was done.
struct Recovery {
  bool encrypting = true;
  std::string file;                  // the chosen file's host path (for a
                                     // refusal, what was refused)
  Recovered action = Recovered::left_alone;
  std::string why;                   // for a refusal, the reason: "it is a symbolic link"
  std::vector<std::string> cleaned;  // names wiped (where they held data) and removed
  std::vector<std::string> left;     // names left as they were, each with the reason
                                     // (and, where the original had no second name
                                     // and the result is in place, a note that its
                                     // old blocks may not be wiped)
  // Where the record is kept for the user to deal with (refused, naming a
  // file that could not be removed, or files kept as the chosen name holds
  // neither the original nor the result): its ID, which
  // `check --drop-record` takes. Empty when the record is removed.
  std::string kept;
};

// Works through the journal directory (replace/journal.h) and returns what
// the user is to be told. A record whose work is done is removed. One that
// is refused, names a file that could not be removed, or keeps files (the
// chosen name holds neither the original nor the result) is reported once,
// with its ID in `kept`, and kept under its held name; later starts try it
// again and say nothing of it unless they clean something of it, until the
// user drops it (replace/records.h). Records held by a running program are
// skipped. Every file operation goes through the file layer.
[[nodiscard]] std::vector<Recovery> recover_interrupted();

}  // namespace replace

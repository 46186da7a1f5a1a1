// The journal's records as the user sees and drops them: those a start has
// reported and kept (refused, or naming files it could not deal with), those
// a running road holds, and those no start has seen yet; and the removal of
// one the user has dealt with, its files left as they are.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace replace {

// One record in the journal directory.
struct RecordEntry {
  enum class State {
    kept,     // reported at a start and kept until the user drops it
    running,  // a running road holds it
    waiting,  // no start has seen it yet (a road cut short): the next one recovers it
  };
  std::string id;  // its 16 hex digits
  State state = State::waiting;
  // What it holds, in words: "an encryption of /home/u/notes.txt; its
  // temporaries: /home/u/notes.$$$ (there)", or why it was not read ("it is
  // a symbolic link", "a journal record that cannot be read").
  std::string holds;
};

// The records in the journal directory, in the order of their IDs; none when
// there is no directory. Fails with the status of the step that could not be
// done, or a refusal (plat::Refusal) of a directory that is not the user's
// own, where nothing is read.
[[nodiscard]] plat::Result<std::vector<RecordEntry>> list_records();

// Removes the record `id` (16 hex digits), kept or waiting, and returns what
// it held; the files it names are left as they are. Fails with ENOENT when
// there is no such record, EWOULDBLOCK while a running road holds it, or the
// status of the step that failed.
[[nodiscard]] plat::Result<RecordEntry> drop_record(std::string_view id);

}  // namespace replace

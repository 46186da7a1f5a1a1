// Recovery after a crash: at start-up, every journal record that no running
// program holds is finished or rolled back, touching only files whose device
// and inode are those the record names.
#pragma once

#include <string>
#include <vector>

namespace replace {

enum class Recovered {
  finished,     // the chosen name held the result: the original and leftovers wiped and removed
  rolled_back,  // the chosen name held the original: the temporaries wiped and removed
  left_alone,   // the chosen name held neither: nothing was touched
};

// What was found of one operation cut short, and what was done.
struct Recovery {
  bool encrypting = true;
  std::string file;                  // the chosen file's host path
  Recovered action = Recovered::left_alone;
  std::vector<std::string> cleaned;  // names wiped (where they held data) and removed
  std::vector<std::string> left;     // names left as they were, each with the reason
                                     // (and, where the original had no second name
                                     // and the result is in place, a note that its
                                     // old blocks may not be wiped)
};

// Works through the journal directory (replace/journal.h). A record whose work
// is done is removed; one with a file that could not be removed is kept for
// the next start. Records held by a running program are skipped.
[[nodiscard]] std::vector<Recovery> recover_interrupted();

}  // namespace replace

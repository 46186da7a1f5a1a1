// What a replacement holds on disk from the pin to the end (the pinned
// original, the journal record, the temporaries) with their clean-up, and
// the commit's tail: the work left once the result is durably on the chosen
// name. A tail owns everything it needs, so it may run after its road has
// returned, on another thread (replace/finisher.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "platform/file.h"
#include "replace/group_sync.h"
#include "replace/journal.h"
#include "replace/road_result.h"
#include "replace/tempname.h"

namespace replace {

// A failed road whose chosen name no longer holds the original: the notice
// must not call it unchanged.
[[nodiscard]] Result failed_after_commit(std::string what);

// A temporary of the road while it exists: its names, its open file (read
// back and wiped through it, never reopened by name) and what it is on disk.
struct Held {
  std::optional<Temporary> names;
  plat::File file;
  struct stat id {};
};

// The files of one replacement. Every removal of a name is noted, so that
// the record is cleared only after the directory has synced it.
struct RoadFiles {
  plat::File pinned;  // the chosen file, open for reading and writing from start to end
  std::optional<journal::Writer> journal;
  bool keep_journal = false;      // a file of the road is left for the next start
  bool removal_unsynced = false;  // a name was removed since the directory's last sync
  Held compfle;
  Held cipher_temp;
  Held link;  // the original's private second name during the commit
  Syncs syncs;  // how the road's wipes and removals are made durable

  // Removes the temporary's name if it still holds the road's file. Returns
  // "" or a note of what is left.
  [[nodiscard]] std::string remove_name(Held& held);
  // Wipes the temporary through its own descriptor when asked, then removes
  // its name and closes it. Returns "" or a note of what is left behind.
  [[nodiscard]] std::string discard(Held& held, bool wipe);
  // Clears the record once no temporary is left, after syncing the removals
  // in `dir`; otherwise keeps it for the next start. Returns "" or a note
  // naming what failed (`fname` is the chosen file in texts).
  [[nodiscard]] std::string close_journal(const std::string& dir, const std::string& fname);
};

// The end of a commit whose rename onto the chosen name is durable: the
// original wiped through its pinned descriptor, its second name and any
// temporary left (wiped first) removed, the removals synced and the journal
// record cleared. Nothing stops it once it has begun: a termination signal
// is only reported when it ends.
class Tail {
 public:
  // `files` hold no result any more (it is the chosen file now); `fname`
  // is the chosen file in texts, `dir` its directory's host path.
  Tail(RoadFiles files, std::string fname, std::string dir);
  Tail(Tail&&) noexcept = default;
  Tail& operator=(Tail&&) noexcept = default;

  // Runs the tail; `wiped` (if set) is told the bytes of the wipe written so
  // far. Returns done (interrupted when a termination was requested
  // meanwhile), or a failure with file_changed that names what is left.
  [[nodiscard]] Result run(const std::function<void(uint64_t written)>& wiped = {});

 private:
  [[nodiscard]] std::string wipe_original(const std::function<void(uint64_t)>& wiped);

  RoadFiles files_;
  std::string fname_;
  std::string dir_;
};

}  // namespace replace

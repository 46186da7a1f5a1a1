// The clean-up of a replacement's files, and the commit's tail: the wipe of
// the original and the removals that end a road once its result is in place.
#include "replace/tail.h"

#include "platform/process.h"
#include "replace/wipe.h"

namespace replace {

Result failed_after_commit(std::string what) {
  Result result{Outcome::failed, std::move(what)};
  result.file_changed = true;
  return result;
}

// ---- the clean-up ------------------------------------------------------------

std::string RoadFiles::remove_name(Held& held) {
  if (!held.names) return {};
  const std::string name = held.names->shown;
  const std::string host = held.names->host;
  held.names.reset();
  const plat::Result<plat::EntryStatus> entry = plat::stat_entry(host);
  if (!entry) return {};
  if (!plat::same_file(*entry, held.id)) {  // another file now: not ours to remove
    return "; " + name + " was replaced by another file and left alone";
  }
  if (const plat::Status removed = plat::remove_file(host); !removed) {
    held.names = Temporary{name, host};
    return plat::describe("; could not delete", name, removed);
  }
  removal_unsynced = true;
  return {};
}

std::string RoadFiles::discard(Held& held, bool wipe) {
  std::string left;
  if (wipe && held.file.is_open() && wipe_file(held.file, {}, syncs) != WipeResult::wiped) {
    left = held.names ? "; " + held.names->shown + " could not be wiped" : "; a temporary could not be wiped";
  }
  held.file = plat::File{};
  return left + remove_name(held);
}

// The removals of the temporaries' names are synced first: a record that
// went before them could leave a name that no start removes.
std::string RoadFiles::close_journal(const std::string& dir, const std::string& fname) {
  if (!journal || keep_journal) return {};
  if (compfle.names || cipher_temp.names || link.names) return {};
  if (removal_unsynced) {
    if (const plat::Status synced = syncs.directory(dir); !synced) {
      return plat::describe("; syncing failed for the directory of", fname, synced);
    }
    removal_unsynced = false;
  }
  if (const plat::Status cleared = journal->clear(); !cleared) {
    return plat::describe("; cannot clear the journal record", journal->path(), cleared);
  }
  journal.reset();
  return {};
}

// ---- the tail ------------------------------------------------------------------

Tail::Tail(RoadFiles files, std::string fname, std::string dir)
    : files_(std::move(files)), fname_(std::move(fname)), dir_(std::move(dir)) {}

Result Tail::run(const std::function<void(uint64_t)>& wiped) {
  std::string problems = wipe_original(wiped);
  problems += files_.discard(files_.compfle, true);
  problems += files_.discard(files_.cipher_temp, true);
  problems += files_.close_journal(dir_, fname_);
  if (!problems.empty()) return failed_after_commit(fname_ + " holds the result" + problems);
  if (plat::termination_requested() != 0) return {Outcome::interrupted, {}};
  return {Outcome::done, {}};
}

// Wipes the original's data through the descriptor it was pinned with, then
// removes its second name (as a temporary that cannot be wiped is still
// removed). Returns "" or a note of what failed or is left.
std::string Tail::wipe_original(const std::function<void(uint64_t)>& wiped) {
  const Wiped wipe = wipe_file(files_.pinned, wiped, files_.syncs);
  files_.pinned = plat::File{};
  std::string left;
  if (wipe != WipeResult::wiped) {
    left = plat::describe("; wiping failed for the original of", fname_, wipe.status);
  }
  return left + files_.remove_name(files_.link);
}

}  // namespace replace

// The commit protocol of the roads, from the pin to the rename: the chosen
// file pinned (opened once, and known by what it was when found), the
// journal record and the temporaries created under it, the original's second
// name, the checks before and after the one rename that puts the result onto
// the chosen name and its sync, and the rollback and the race paths. The
// passes that fill the result are the roads' (replace/roads.cpp); the wipe
// of the original after the rename is the tail's (replace/tail.h); the
// temporaries' names are replace/tempname's.
#pragma once

#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/chosen_file.h"
#include "platform/file.h"
#include "replace/journal.h"
#include "replace/meter.h"
#include "replace/road_result.h"
#include "replace/tail.h"
#include "replace/tempname.h"
#include "streams/streams.h"

namespace replace {

// A road's end before it is done, or nothing while it goes on.
using Stop = std::optional<Result>;

// A failed road whose chosen file is unchanged; `what` says what failed.
[[nodiscard]] Result failed(std::string what);

// One in-place replacement of a chosen file. Its steps come in this order:
// pin, begin_journal, create (and finish) the result, commit; any Stop on the
// way is handed to rollback, which leaves the chosen file untouched and no
// temporary behind. Every file it creates is named in the journal first.
class Replacement {
 public:
  // `chosen` must outlive the replacement; `encrypting` words its texts and
  // names its roles; `halt` is asked once more just before the commit;
  // `meter` counts the wipe of the original as a pass where the commit
  // runs its own tail; every sync of the road goes through `syncs`.
  Replacement(const plat::ChosenFile& chosen, bool encrypting, streams::HaltCheck halt, Meter& meter,
              Syncs syncs = Syncs{});
  // Clears the copy buffer, which may have held plain text.
  ~Replacement();
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // Opens the chosen file for reading and writing and pins it as found;
  // refuses anything but a regular file with one link, since wiping a file
  // with other names destroys their data. Enrols its directory's file
  // system with the syncs, before the road writes anything there.
  [[nodiscard]] Stop pin();
  // The pinned file, read through this descriptor only, and its status as
  // found.
  [[nodiscard]] plat::File& pinned() { return files_.pinned; }
  [[nodiscard]] const struct stat& original() const { return original_; }

  // Records the operation in the journal; a road that cannot changes nothing.
  [[nodiscard]] Stop begin_journal();
  // Creates the temporary of `role` under a free name beside the chosen file,
  // each candidate recorded before it is tried and the file's identity
  // before it receives any data. The result's identity is synced together
  // with the planned name of the original's second name, which then needs
  // no sync of its own at the commit.
  [[nodiscard]] Stop create(journal::Role role);
  [[nodiscard]] Held& temporary(journal::Role role);
  // Gives the finished temporary the original's owner, group, extended
  // attributes and permission bits, and syncs it.
  [[nodiscard]] Stop finish(journal::Role role);

  // Moves the verified temporary of `result` onto the chosen name. Until that
  // rename a stop, a change of the chosen file or a failure rolls back; from
  // it on the road goes forward. Once the rename is synced in the directory,
  // the tail (replace/tail.h) wipes the original through its descriptor,
  // removes its second name and the other temporary and clears the journal
  // record: here, counted by the meter as a pass, or, where `tail` is given,
  // left there to run later and done returned. If the directory cannot be
  // synced the original is not wiped: it is kept under its second name and
  // the record for the next start.
  [[nodiscard]] Result commit(journal::Role result, std::optional<Tail>* tail = nullptr);
  // Stops the road with the chosen file untouched: the original's second
  // name is removed, every temporary wiped and deleted, the record cleared;
  // `result.what` gains a note of anything left.
  [[nodiscard]] Result rollback(Result result);

 private:
  [[nodiscard]] BeforeCreate planner(journal::Role role);
  [[nodiscard]] bool held_name(const std::string& host) const;
  [[nodiscard]] bool taken_in_group(const std::string& host) const;
  [[nodiscard]] std::optional<journal::Plan> plan_second_name(journal::Role created);
  [[nodiscard]] Temporary first_name(journal::Role role) const;
  [[nodiscard]] Result journal_failure(const plat::Status& status) const;
  [[nodiscard]] Result changed(const std::string& what) const;
  [[nodiscard]] Stop finish_held(Held& held);
  [[nodiscard]] Stop check_pinned() const;
  [[nodiscard]] bool original_as_found(nlink_t links) const;
  [[nodiscard]] bool sticky_forbids() const;
  [[nodiscard]] Stop link_original();
  [[nodiscard]] Stop go_without_second_name();
  [[nodiscard]] Stop check_result_name(const Held& result) const;
  [[nodiscard]] Result put_original_back(Held& result, bool swapped_result);
  [[nodiscard]] Result keep_original_copy(Held& result, journal::Role other, bool swapped_result);
  [[nodiscard]] Stop copy_original_into(Held& into);
  [[nodiscard]] Result keep_original(journal::Role other, const plat::Status& sync);

  const plat::ChosenFile& chosen_;
  const std::string& fname_;  // the chosen file's name in texts
  bool encrypting_;
  streams::HaltCheck halt_;
  Meter& meter_;
  std::vector<uint8_t> buffer_;  // for the copy of an original kept after a race
  struct stat original_ {};      // the chosen file as the road found it
  RoadFiles files_;              // handed to the tail at the commit
  bool journal_failed_ = false;
  std::string link_planned_;  // the name recorded for it ahead, with the result's identity
  bool second_name_ = true;  // false where the file system gives it none
  int first_candidate_ = 0;  // the temporaries' first name tried (spread_candidate in a group)
};

}  // namespace replace

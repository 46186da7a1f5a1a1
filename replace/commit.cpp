// The commit protocol: pinning the chosen file, the journaled temporaries,
// the second name, the one rename with its checks before and after and its
// sync, the hand-over to the tail, and the rollback and race paths.
#include "replace/commit.h"

#include <cerrno>
#include <string.h>  // explicit_bzero
#include <unistd.h>

#include "platform/file.h"

namespace replace {

using journal::Role;

Result failed(std::string what) { return {Outcome::failed, std::move(what)}; }

namespace {

// Bytes per read in the copy of an original kept after a race: a file
// stream's whole buffer, so that each read goes straight to the file without
// a second copy.
constexpr size_t kCopyBlock = streams::kStreamBuffer;

Result halted(streams::Halt halt) {
  return {halt == streams::Halt::cancelled ? Outcome::cancelled : Outcome::interrupted, {}};
}

// The errors of a file system that has no hard links at all, as opposed to
// one that refuses this link.
bool links_unsupported(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS || error == EXDEV;
}

// The words of the step of plat::copy_metadata that failed.
std::string metadata_step(const plat::Status& status, const std::string& attribute) {
  switch (status.op) {
    case plat::FileOp::owner: return "cannot set the owner of";
    case plat::FileOp::group: return "cannot set the group of";
    case plat::FileOp::attribute: return "cannot copy the attribute " + attribute + " to";
    case plat::FileOp::permissions: return "cannot set the permissions of";
    default: return "cannot read";
  }
}

}  // namespace

Replacement::Replacement(const plat::ChosenFile& chosen, bool encrypting, streams::HaltCheck halt,
                         Meter& meter, Syncs syncs)
    : chosen_(chosen), fname_(chosen.shown), encrypting_(encrypting), halt_(std::move(halt)),
      meter_(meter), buffer_(kCopyBlock), first_candidate_(syncs.grouped() ? spread_candidate(chosen.real_name) : 0) {
  files_.syncs = syncs;
}

Replacement::~Replacement() { explicit_bzero(buffer_.data(), buffer_.size()); }

Result Replacement::changed(const std::string& what) const {
  return {Outcome::changed, what + " while it was being " + (encrypting_ ? "encrypted" : "decoded")};
}

// ---- the pin ---------------------------------------------------------------

Stop Replacement::pin() {
  plat::Result<plat::File> file = plat::File::open(chosen_.host_path, plat::FileMode::update);
  if (!file) return failed(plat::describe("cannot open", fname_, file.status()));
  files_.pinned = std::move(*file);
  const plat::Result<struct stat> st = files_.pinned.status();
  if (!st) return failed(plat::describe("cannot read", fname_, st.status()));
  original_ = *st;
  if (original_.st_nlink > 1) {
    return failed(fname_ + " has more than one link; wiping it would destroy the other names' data");
  }
  if (const plat::Status enrolled = files_.syncs.enrol(chosen_.host_dir); !enrolled) {
    return failed(plat::describe("syncing failed for the directory of", fname_, enrolled));
  }
  return std::nullopt;
}

// The chosen name still holds the file the road pinned, as it was: not
// replaced (a save by rename), written to, grown or given another link.
Stop Replacement::check_pinned() const {
  const plat::Result<plat::EntryStatus> entry = plat::stat_entry(chosen_.host_path);
  const plat::Result<struct stat> now = files_.pinned.status();
  if (!entry || !plat::same_file(*entry, original_) || !now || !plat::same_state(*now, original_)) {
    return changed(fname_ + " changed");
  }
  return std::nullopt;
}

// Whether the original has its size and modification time as found, and
// `links` names.
bool Replacement::original_as_found(nlink_t links) const {
  const plat::Result<struct stat> now = files_.pinned.status();
  return now && now->st_size == original_.st_size && now->st_nlink == links &&
         now->st_mtim.tv_sec == original_.st_mtim.tv_sec &&
         now->st_mtim.tv_nsec == original_.st_mtim.tv_nsec;
}

// ---- the journal and the temporaries ---------------------------------------

Stop Replacement::begin_journal() {
  plat::Result<journal::Writer> writer =
      journal::Writer::begin(encrypting_, fname_, chosen_.host_path, files_.pinned, files_.syncs);
  if (!writer) return journal_failure(writer.status());
  files_.journal.emplace(std::move(*writer));
  return std::nullopt;
}

// The road's failure to write its journal record, with the reason.
Result Replacement::journal_failure(const plat::Status& status) const {
  return failed(plat::describe("cannot write the journal in", journal::directory(), status));
}

// Records each candidate name of a temporary before it is tried. The
// original's second name skips the names of the road's own temporaries, and
// needs no line for the name recorded ahead. A road in a group passes by a
// name that is taken now without recording it: the roads in flight beside
// it hold many of the names, and each line recorded costs a shared sync.
BeforeCreate Replacement::planner(Role role) {
  return [this, role](const Temporary& candidate) {
    const plat::FileOp op = role == Role::original ? plat::FileOp::link : plat::FileOp::open;
    if (role == Role::original && held_name(candidate.host)) return plat::Status{op, EEXIST};
    if (taken_in_group(candidate.host)) return plat::Status{op, EEXIST};
    if (role == Role::original && candidate.host == link_planned_) return plat::Status{};
    const plat::Status recorded = files_.journal->planned(role, candidate.host);
    journal_failed_ = !recorded;
    return recorded;
  };
}

// The first name tried for a temporary of `role`: compfle's for the ".$$$"
// temporary and for the original's second name, "e$n$c$r$.tmp" for the
// cipher pass's.
Temporary Replacement::first_name(Role role) const {
  return role == Role::cipher_temp ? cipher_temp_beside(chosen_) : compfle_beside(chosen_);
}

bool Replacement::taken_in_group(const std::string& host) const {
  return files_.syncs.grouped() && plat::stat_entry(host).ok();
}

bool Replacement::held_name(const std::string& host) const {
  const auto holds = [&host](const Held& held) { return held.names && held.names->host == host; };
  return holds(files_.compfle) || holds(files_.cipher_temp);
}

// Where the temporary of `created` is the road's result: the first name
// for the original's second name that is not a temporary of the road, to be
// recorded with the result's identity.
std::optional<journal::Plan> Replacement::plan_second_name(Role created) {
  const Role result = encrypting_ ? Role::cipher_temp : Role::compfle;
  if (created != result || files_.link.names || !link_planned_.empty()) return std::nullopt;
  const Temporary name = first_name(Role::original);
  for (int k = 0; k < kTempCandidates; ++k) {
    std::string host = temp_candidate(name.host, (first_candidate_ + k) % kTempCandidates);
    if (held_name(host) || taken_in_group(host)) continue;
    link_planned_ = host;
    return journal::Plan{Role::original, std::move(host)};
  }
  return std::nullopt;
}

Held& Replacement::temporary(Role role) {
  switch (role) {
    case Role::compfle: return files_.compfle;
    case Role::cipher_temp: return files_.cipher_temp;
    case Role::original: break;
  }
  return files_.link;
}

Stop Replacement::create(Role role) {
  Held& held = temporary(role);
  const Temporary name = first_name(role);
  plat::Result<CreatedTemporary> created = create_temporary(name, planner(role), first_candidate_);
  if (!created) {
    if (journal_failed_) return journal_failure(created.status());
    return failed(plat::describe("cannot create", name.shown, created.status()));
  }
  held.names = std::move(created->names);
  held.file = std::move(created->file);
  const plat::Result<struct stat> st = held.file.status();
  if (!st) return failed(plat::describe("cannot read", held.names->shown, st.status()));
  held.id = *st;
  const plat::Status recorded = files_.journal->created(role, held.names->host, held.file, plan_second_name(role));
  if (!recorded) return journal_failure(recorded);
  return std::nullopt;
}

Stop Replacement::finish(Role role) { return finish_held(temporary(role)); }

Stop Replacement::finish_held(Held& held) {
  const std::string& name = held.names->shown;
  std::string attribute;
  if (const plat::Status copied = plat::copy_metadata(files_.pinned, held.file, attribute); !copied) {
    return failed(plat::describe(metadata_step(copied, attribute), name, copied));
  }
  if (const plat::Status synced = files_.syncs.file(held.file); !synced) {
    return failed(plat::describe("cannot sync", name, synced));
  }
  return std::nullopt;
}

// ---- the commit --------------------------------------------------------------

Result Replacement::commit(Role result_role, std::optional<Tail>* tail) {
  Held& result = temporary(result_role);
  if (streams::Halt halt = halt_(); halt != streams::Halt::none) return rollback(halted(halt));
  if (Stop stop = check_pinned()) return rollback(*stop);
  if (sticky_forbids()) {
    return rollback(failed(plat::describe("cannot move the result onto", fname_, {plat::FileOp::rename, EPERM})));
  }
  if (Stop stop = link_original()) return rollback(*stop);
  if (Stop stop = check_result_name(result)) return rollback(*stop);
  if (const plat::Status renamed = plat::rename_file(result.names->host, chosen_.host_path); !renamed) {
    return rollback(failed(plat::describe("cannot move the result onto", fname_, renamed)));
  }
  // Another program may have moved a file onto the result's name, or written
  // to the original, in the last instant before the rename.
  const plat::Result<plat::EntryStatus> entry = plat::stat_entry(chosen_.host_path);
  const bool swapped = !entry || !plat::same_file(*entry, result.id);
  const Role other = result_role == Role::cipher_temp ? Role::compfle : Role::cipher_temp;
  if (swapped || !original_as_found(second_name_ ? 1 : 0)) {
    return second_name_ ? put_original_back(result, swapped) : keep_original_copy(result, other, swapped);
  }
  result = Held{};  // the chosen file now: closed, and no temporary of the road any more
  if (const plat::Status synced = files_.syncs.directory(chosen_.host_dir); !synced) {
    return keep_original(other, synced);
  }
  Tail rest(std::move(files_), fname_, chosen_.host_dir);
  if (tail != nullptr) {
    tail->emplace(std::move(rest));
    return {Outcome::done, {}};
  }
  meter_.pass(static_cast<uint64_t>(original_.st_size));
  return rest.run([this](uint64_t written) { meter_.reach(written); });
}

// The rename may not be durable while its directory is not synced: after a
// power loss the chosen name could hold the original again, so the original
// is not wiped. It stays under its second name (without one, only its
// blocks stay, unwiped), the other temporary is wiped and removed, and the
// record stays for the next start, which finishes the job.
Result Replacement::keep_original(Role other, const plat::Status& sync) {
  std::string what =
      fname_ + " holds the result" + plat::describe("; syncing failed for the directory of", fname_, sync);
  what += files_.link.names ? "; the original is kept as " + files_.link.names->shown
                            : std::string("; the original is not wiped (no second name can hold it here)");
  what += " until the next start finishes the job";
  files_.keep_journal = true;
  files_.pinned = plat::File{};
  what += files_.discard(temporary(other), true);
  return failed_after_commit(what);
}

// A sticky directory lets only the owner of a file or of the directory remove
// or replace its name: the rename onto it would fail, and a second name made
// here could not be removed again.
bool Replacement::sticky_forbids() const {
  const plat::Result<plat::EntryStatus> dir = plat::stat_entry(chosen_.host_dir);
  if (!dir || (dir->mode & S_ISVTX) == 0 || ::geteuid() == 0) return false;
  return original_.st_uid != ::geteuid() && dir->uid != ::geteuid();
}

// Gives the original its private second name, then checks that the chosen
// name still holds it, unchanged, and that no other name has appeared since
// (the link itself changes only the change time).
Stop Replacement::link_original() {
  plat::Result<Temporary> names =
      create_link(first_name(Role::original), files_.pinned, chosen_.host_path, planner(Role::original),
                  first_candidate_);
  if (!names) {
    if (journal_failed_) return journal_failure(names.status());
    if (links_unsupported(names.status().error)) return go_without_second_name();
    if (Stop stop = check_pinned()) return stop;  // the file lost its name meanwhile
    return failed(plat::describe("cannot make a second name for", fname_, names.status()));
  }
  files_.link.names = std::move(*names);
  files_.link.id = original_;
  const plat::Status recorded =
      files_.journal->created(Role::original, files_.link.names->host, files_.pinned);
  if (!recorded) return journal_failure(recorded);
  const plat::Result<plat::EntryStatus> entry = plat::stat_entry(chosen_.host_path);
  if (!entry || !plat::same_file(*entry, original_) || !original_as_found(2)) {
    return changed(fname_ + " changed");
  }
  return std::nullopt;
}

// The file system has no hard links (vfat, some FUSE file systems): the
// commit goes on with the original reachable through its descriptor alone
// from the rename until it is wiped, as the journal records first.
Stop Replacement::go_without_second_name() {
  if (const plat::Status recorded = files_.journal->no_second_name(); !recorded) return journal_failure(recorded);
  second_name_ = false;
  return check_pinned();
}

Stop Replacement::check_result_name(const Held& result) const {
  const plat::Result<plat::EntryStatus> entry = plat::stat_entry(result.names->host);
  if (!entry || !plat::same_file(*entry, result.id)) return changed(result.names->shown + " was replaced");
  return std::nullopt;
}

// ---- the race paths ----------------------------------------------------------

// The rename moved another file than the result (its name was swapped just
// before), or the original changed meanwhile: the original goes back onto
// the chosen name from its second name.
Result Replacement::put_original_back(Held& result, bool swapped_result) {
  const std::string what = swapped_result ? result.names->shown + " was replaced" : fname_ + " changed";
  result.names.reset();
  if (const plat::Status renamed = plat::rename_file(files_.link.names->host, chosen_.host_path); !renamed) {
    Result kept = failed_after_commit(plat::describe("cannot put the original back onto", fname_, renamed) +
                                      "; it is kept as " + files_.link.names->shown);
    files_.link.names.reset();
    files_.keep_journal = true;
    return rollback(kept);
  }
  files_.link.names.reset();
  return rollback(changed(what));
}

// As put_original_back where the original has no second name: its bytes, as
// they are now, go from its descriptor into the temporary of `other`, which
// is left as the user's copy, and the notice names it. A swapped result is
// wiped through its descriptor; one in place stays.
Result Replacement::keep_original_copy(Held& result, Role other, bool swapped_result) {
  std::string what = swapped_result ? result.names->shown + " was replaced" : fname_ + " changed";
  what += " while it was being ";
  what += encrypting_ ? "encrypted" : "decoded";
  what += swapped_result ? "" : "; it holds the result";
  result.names.reset();
  if (!swapped_result) result.file = plat::File{};
  Stop stop = create(other);
  Held& copy = temporary(other);
  if (!stop) stop = copy_original_into(copy);
  files_.pinned = plat::File{};
  if (stop) return rollback(failed_after_commit(what + "; " + stop->what));
  const std::string kept = copy.names->shown;
  copy = Held{};
  return rollback(failed_after_commit(what + "; the original is kept as " + kept));
}

// Copies the original, from its descriptor, into the new temporary `into`
// with the original's metadata, synced. No stop request ends it.
Stop Replacement::copy_original_into(Held& into) {
  if (const plat::Status sought = files_.pinned.seek(0); !sought) {
    return failed(plat::describe("cannot read", fname_, sought));
  }
  streams::FileSource source(files_.pinned, nullptr, {}, [] { return streams::Halt::none; });
  streams::FileSink sink(into.file);
  switch (streams::copy_all(source, sink, buffer_)) {
    case streams::Copied::whole:
      break;
    case streams::Copied::read_failed:
      return failed(plat::describe("cannot read", fname_, source.status()));
    case streams::Copied::write_failed:
      return failed(plat::describe("cannot write", into.names->shown, sink.status()));
  }
  if (!sink.flush()) return failed(plat::describe("cannot write", into.names->shown, sink.status()));
  if (Stop stop = finish_held(into)) return stop;
  if (const plat::Status synced = files_.syncs.directory(chosen_.host_dir); !synced) {
    return failed(plat::describe("cannot sync the directory of", into.names->shown, synced));
  }
  return std::nullopt;
}

// The original's second name is the original itself, so it is not wiped;
// every temporary holds data derived from the plain text, so each is.
Result Replacement::rollback(Result result) {
  std::string left = files_.remove_name(files_.link);
  files_.pinned = plat::File{};
  left += files_.discard(files_.compfle, true);
  left += files_.discard(files_.cipher_temp, true);
  left += files_.close_journal(chosen_.host_dir, fname_);
  if (!left.empty()) result.what += left;
  return result;
}

}  // namespace replace

// Recovery after a crash: checks that the journal directory and each record
// are the user's own, reads each record, decides by what the chosen name
// holds whether the operation is to be finished or rolled back, and wipes and
// removes the record's files that are still in full its own, reaching them
// only through the chosen file's directory.
#include "replace/recovery.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <unistd.h>

#include "platform/file.h"
#include "replace/journal.h"
#include "replace/wipe.h"

namespace replace {

namespace {

using journal::Identity;
using journal::Role;

// How far a file system with coarse times (two seconds on FAT) may put a
// temporary's change time before the instant the road planned it.
constexpr int64_t kCoarseTimeSlack = 2;

// One record's work, with what it did, in the chosen file's directory.
class Recover {
 public:
  Recover(const journal::Record& record, const journal::Confined& names, const plat::Directory& dir,
          Recovery& report)
      : record_(record), names_(names), dir_(dir), report_(report) {}

  // Returns whether every file of the record is dealt with.
  bool run();

 private:
  [[nodiscard]] std::optional<plat::EntryStatus> entry(const std::string& name) const;
  [[nodiscard]] bool holds(const std::string& name, const Identity& id) const;
  [[nodiscard]] Recovered decide() const;
  void clean_all();
  void keep_all();
  void clean(const std::string& name, const Identity& id, bool wipe);
  void clean_planned(const journal::Temp& temp, const std::string& name);
  void leave(const std::string& name, const std::string& why);

  const journal::Record& record_;
  const journal::Confined& names_;
  const plat::Directory& dir_;
  Recovery& report_;
  bool complete_ = true;
};

// The entry a name holds now; nothing when it holds none.
std::optional<plat::EntryStatus> Recover::entry(const std::string& name) const {
  plat::Result<plat::EntryStatus> st = dir_.entry_status(name);
  if (!st) return std::nullopt;
  return *st;
}

bool Recover::holds(const std::string& name, const Identity& id) const {
  const std::optional<plat::EntryStatus> st = entry(name);
  return st && journal::matches(id, *st);
}

void Recover::leave(const std::string& name, const std::string& why) {
  report_.left.push_back(name + " (" + why + ")");
  complete_ = false;
}

// Wipes (when asked) and removes the temporary if its name still holds the
// record's file in full; a name that holds another file is not touched.
void Recover::clean(const std::string& name, const Identity& id, bool wipe) {
  const std::optional<plat::EntryStatus> st = entry(name);
  if (!st) return;  // already gone
  if (!journal::matches(id, *st)) {
    report_.left.push_back(name + " (another file now, not touched)");
    return;
  }
  if (wipe) {
    plat::Result<plat::File> file = dir_.open_file(name, plat::FileMode::update);
    const plat::Result<plat::EntryStatus> opened =
        file ? file->entry_status() : plat::Result<plat::EntryStatus>(file.status());
    if (!opened || !journal::matches(id, *opened)) return leave(name, "could not be opened");
    if (wipe_file(*file) != WipeResult::wiped) return leave(name, "could not be wiped");
  }
  if (!holds(name, id) || !dir_.remove_file(name)) return leave(name, "could not be removed");
  report_.cleaned.push_back(name);
}

// A temporary the record planned but never saw created: if the road made it,
// it is still empty, as it received data only after it was recorded, and it
// changed no earlier than it was planned. Where the record has no time of the
// plan (the earlier layout) it is the user's, with the mode the road creates
// temporaries with.
void Recover::clean_planned(const journal::Temp& temp, const std::string& name) {
  const std::optional<plat::EntryStatus> st = entry(name);
  if (!st || !st->is_regular() || st->size != 0) return;
  const bool ours = temp.planned_at ? st->changed.sec + kCoarseTimeSlack >= temp.planned_at->sec
                                    : st->uid == ::geteuid() && (st->mode & 07777) == 0600;
  if (!ours) return;
  if (!dir_.remove_file(name)) return leave(name, "could not be removed");
  report_.cleaned.push_back(name);
}

// What the chosen name holds decides: the original rolls back, the result
// finishes, anything else is left alone.
Recovered Recover::decide() const {
  const std::optional<plat::EntryStatus> at = entry(names_.chosen);
  if (!at) return Recovered::left_alone;
  if (journal::matches(record_.chosen, *at)) return Recovered::rolled_back;
  for (const journal::Temp& temp : record_.temps) {
    if (temp.role == record_.result_role() && temp.id && journal::matches(*temp.id, *at)) {
      return Recovered::finished;
    }
  }
  return Recovered::left_alone;
}

// The chosen name holds neither file: every temporary still the record's is
// kept, and with it the record, which names them for the user.
void Recover::keep_all() {
  for (size_t k = 0; k < record_.temps.size(); ++k) {
    const journal::Temp& temp = record_.temps[k];
    if (temp.taken) continue;
    if (temp.role == Role::original && record_.no_second_name) continue;  // none was made
    // The original's second name is the chosen file itself, recorded or not.
    const std::optional<Identity> id = temp.role == Role::original && !temp.id ? record_.chosen : temp.id;
    if (id && holds(names_.temps[k], *id)) leave(names_.temps[k], "kept");
  }
}

void Recover::clean_all() {
  const bool finished = report_.action == Recovered::finished;
  for (size_t k = 0; k < record_.temps.size(); ++k) {
    const journal::Temp& temp = record_.temps[k];
    const std::string& name = names_.temps[k];
    if (temp.taken) continue;
    if (temp.role == Role::original && record_.no_second_name) continue;  // none was made
    std::optional<Identity> id = temp.id;
    // The original's second name is the chosen file itself, whether or not
    // the record got to say so; a name planned for it that holds another
    // file was taken.
    if (temp.role == Role::original && !id) {
      if (!holds(name, record_.chosen)) continue;
      id = record_.chosen;
    }
    if (!id) {
      clean_planned(temp, name);
    } else if (temp.role == Role::original) {
      // The original's second name: wiped once the result is in place, else
      // only removed, since it is the chosen file itself.
      clean(name, *id, finished);
    } else if (!(finished && temp.role == record_.result_role())) {
      clean(name, *id, true);
    }
  }
}

bool Recover::run() {
  report_.encrypting = record_.encrypting;
  report_.file = record_.host;
  report_.action = decide();
  if (report_.action == Recovered::left_alone) {
    keep_all();
    return complete_;
  }
  if (record_.no_second_name && report_.action == Recovered::finished) {
    report_.left.push_back("the original's old data (this file system has no second names: its blocks "
                           "are free, but may not have been wiped)");
  }
  clean_all();
  (void)dir_.sync();
  return complete_;
}

Recovery refusal(Recovered action, const std::string& what, std::string why) {
  Recovery report;
  report.file = what;
  report.action = action;
  report.why = std::move(why);
  return report;
}

Recovery refusal(Recovered action, const std::string& what, plat::Refusal refused) {
  return refusal(action, what, std::string(plat::refusal_reason(refused)));
}

// Opens the journal directory if it is the user's own; nothing when there is
// none, or (with the refusal in `done`) when it is not to be trusted.
std::optional<plat::Directory> open_journal(const std::string& dir, std::vector<Recovery>& done) {
  plat::Result<plat::Directory> opened = plat::Directory::open(dir);
  if (!opened && opened.status().error == ENOENT) return std::nullopt;
  if (!opened && opened.status().error == ENOTDIR) {
    // A link or another file where the directory should be, or a file on
    // the way to it, which is no journal at all.
    const plat::Result<plat::EntryStatus> st = plat::stat_entry(dir);
    if (!st) return std::nullopt;
    done.push_back(refusal(Recovered::directory_refused, dir, journal::refusal_of_directory(*st)));
    return std::nullopt;
  }
  if (!opened) {
    done.push_back(refusal(Recovered::directory_refused, dir, plat::describe("cannot open", dir, opened.status())));
    return std::nullopt;
  }
  const plat::Result<plat::EntryStatus> st = opened->status();
  if (!st) {
    done.push_back(refusal(Recovered::directory_refused, dir, plat::describe("cannot read", dir, st.status())));
    return std::nullopt;
  }
  if (const plat::Refusal refused = journal::refusal_of_directory(*st); refused != plat::Refusal::none) {
    done.push_back(refusal(Recovered::directory_refused, dir, refused));
    return std::nullopt;
  }
  return std::move(*opened);
}

// Finishes or rolls back what one parsed record names; whether it is done.
bool recover_record(const journal::Record& record, const std::string& path, std::vector<Recovery>& done) {
  const std::optional<journal::Confined> names = journal::confined(record);
  if (!names) {
    done.push_back(refusal(Recovered::record_refused, path,
                           "it names a file outside the chosen file's directory"));
    return false;
  }
  Recovery report;
  report.encrypting = record.encrypting;
  report.file = record.host;
  const plat::Result<plat::Directory> dir = plat::Directory::open(names->dir, plat::Directory::LastLink::follow);
  if (!dir) {
    const int error = dir.status().error;
    const bool gone = error == ENOENT || error == ENOTDIR;  // with no directory, nothing of it is left
    if (!gone) report.left.push_back(plat::describe("cannot open its directory", names->dir, dir.status()));
    done.push_back(std::move(report));
    return gone;
  }
  const bool complete = Recover(record, *names, *dir, report).run();
  done.push_back(std::move(report));
  return complete;
}

// What became of one record.
enum class Fate {
  removed,  // its work is done: it is removed
  kept,     // refused, or with a file it could not deal with: kept for the user
  skipped,  // a running road holds it, it was removed meanwhile, or it could
            // not be read this time: the next start looks again
};

// Works through the record at `path` (the name `name` in the journal
// directory) unless a running program holds it or it is not the user's own,
// adding what it found to `found`.
Fate recover_one(const plat::Directory& journal_dir, const std::string& path, const std::string& name,
                 std::vector<Recovery>& found) {
  plat::Result<plat::File> file = journal_dir.open_file(name, plat::FileMode::update);
  if (!file) {
    const plat::Status& failed = file.status();
    if (failed.error == ENOENT) return Fate::skipped;  // cleared meanwhile
    found.push_back(failed.refusal != plat::Refusal::none
                        ? refusal(Recovered::record_refused, path, failed.refusal)
                        : refusal(Recovered::record_refused, path, plat::describe("cannot open", path, failed)));
    return Fate::kept;
  }
  const plat::Result<plat::EntryStatus> st = file->entry_status();
  if (!st) {
    found.push_back(refusal(Recovered::record_refused, path, plat::describe("cannot read", path, st.status())));
    return Fate::kept;
  }
  if (const plat::Refusal refused = journal::refusal_of_record(*st); refused != plat::Refusal::none) {
    found.push_back(refusal(Recovered::record_refused, path, refused));
    return Fate::kept;
  }
  if (!file->try_lock()) return Fate::skipped;  // a running road holds it
  const plat::Result<std::string> text = journal::read_text(*file);
  if (!text) return Fate::skipped;
  const std::optional<journal::Record> record = journal::parse(*text);
  if (record) return recover_record(*record, path, found) ? Fate::removed : Fate::kept;
  if (journal::torn_at_birth(*text)) return Fate::removed;
  Recovery report;
  report.file = path;
  report.left.push_back("a journal record that cannot be read");
  found.push_back(std::move(report));
  return Fate::kept;
}

// Whether a start did something of a record: wiped or removed a file.
bool cleaned_any(const std::vector<Recovery>& found) {
  return std::any_of(found.begin(), found.end(), [](const Recovery& r) { return !r.cleaned.empty(); });
}

// Works through the record `name`: removes it once its work is done; keeps
// one it cannot finish under its held name, told once. A record already
// held is reported again only when this start cleaned something of it.
void recover_named(const plat::Directory& journal_dir, const std::string& dir, const std::string& name,
                   std::vector<Recovery>& done) {
  const std::string id = journal::record_id(name);
  const bool told = name.starts_with(journal::kHeldPrefix);
  std::vector<Recovery> found;
  switch (recover_one(journal_dir, dir + "/" + name, name, found)) {
    case Fate::removed:
      (void)journal_dir.remove_file(name);
      if (told && !cleaned_any(found)) return;
      break;
    case Fate::kept:
      if (told) return;
      // Kept under its held name, so that later starts say no more of it;
      // should that fail, it is told again at the next start.
      (void)journal_dir.rename_new(name, std::string(journal::kHeldPrefix) + id);
      for (Recovery& r : found) r.kept = id;
      break;
    case Fate::skipped: return;
  }
  for (Recovery& r : found) done.push_back(std::move(r));
}

}  // namespace

std::vector<Recovery> recover_interrupted() {
  std::vector<Recovery> done;
  const std::string dir = journal::directory();
  if (dir.empty()) return done;
  const std::optional<plat::Directory> journal_dir = open_journal(dir, done);
  if (!journal_dir) return done;
  plat::Result<std::vector<std::string>> names = journal_dir->names();
  if (!names) {
    done.push_back(refusal(Recovered::directory_refused, dir, plat::describe("cannot list", dir, names.status())));
    return done;
  }
  std::sort(names->begin(), names->end());
  for (const std::string& name : *names) {
    if (!journal::record_id(name).empty()) recover_named(*journal_dir, dir, name, done);
  }
  (void)journal_dir->sync();
  return done;
}

}  // namespace replace

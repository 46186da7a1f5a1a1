// Recovery after a crash: checks that the journal directory and each record
// are the user's own, reads each record, decides by what the chosen name
// holds whether the operation is to be finished or rolled back, and wipes and
// removes the record's files that are still in full its own, reaching them
// only through the chosen file's directory.
#include "replace/recovery.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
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
    for (size_t k = 0; k < record_.temps.size(); ++k) {
      const journal::Temp& temp = record_.temps[k];
      if (temp.id && holds(names_.temps[k], *temp.id)) report_.left.push_back(names_.temps[k] + " (kept)");
    }
    return true;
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

std::string reason_of(const char* doing, const plat::Status& status) {
  return std::string(doing) + ": " + std::strerror(status.error);
}

// Opens the journal directory if it is the user's own; nothing when there is
// none, or (with the refusal in `done`) when it is not to be trusted.
std::optional<plat::Directory> open_journal(const std::string& dir, std::vector<Recovery>& done) {
  plat::Result<plat::Directory> opened = plat::Directory::open(dir);
  if (!opened && opened.status().error == ENOENT) return std::nullopt;
  if (!opened && opened.status().error == ENOTDIR) {
    const plat::Result<plat::EntryStatus> st = plat::stat_entry(dir);
    if (!st) return std::nullopt;  // a component on the way is a file: no journal
    done.push_back(refusal(Recovered::directory_refused, dir,
                           journal::distrust_text(journal::distrust_of_directory(*st))));
    return std::nullopt;
  }
  if (!opened) {
    done.push_back(refusal(Recovered::directory_refused, dir, reason_of("it cannot be opened", opened.status())));
    return std::nullopt;
  }
  const plat::Result<plat::EntryStatus> st = opened->status();
  const journal::Distrust distrust = st ? journal::distrust_of_directory(*st) : journal::Distrust::none;
  if (!st || distrust != journal::Distrust::none) {
    done.push_back(refusal(Recovered::directory_refused, dir,
                           st ? journal::distrust_text(distrust) : reason_of("it cannot be read", st.status())));
    return std::nullopt;
  }
  return std::move(*opened);
}

// Reads a whole record.
plat::Result<std::string> read_text(plat::File& file) {
  std::string text;
  uint8_t buf[4096];
  for (;;) {
    const plat::Result<size_t> n = file.read(buf);
    if (!n) return n.status();
    if (*n == 0) return text;
    text.append(reinterpret_cast<char*>(buf), *n);
  }
}

// A record cut short while its header was written: no temporary existed yet.
bool torn_at_birth(const std::string& text) {
  return std::count(text.begin(), text.end(), '\n') < 4;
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
    if (error != ENOENT && error != ENOTDIR) report.left.push_back(reason_of("its directory cannot be opened", dir.status()));
    done.push_back(std::move(report));  // with no directory, nothing of it is left
    return error == ENOENT || error == ENOTDIR;
  }
  const bool complete = Recover(record, *names, *dir, report).run();
  done.push_back(std::move(report));
  return complete;
}

// Works through the record `name` unless a running program holds it or it is
// not the user's own; removes it once its work is done.
void recover_named(const plat::Directory& journal_dir, const std::string& dir, const std::string& name,
                   std::vector<Recovery>& done) {
  const std::string path = dir + "/" + name;
  plat::Result<plat::File> file = journal_dir.open_file(name, plat::FileMode::update);
  if (!file) {
    const int error = file.status().error;
    if (error == ENOENT) return;  // cleared meanwhile
    const char* why = error == ELOOP ? "it is a symbolic link" : nullptr;
    if (error == EINVAL || error == EISDIR) why = "it is not a regular file";
    done.push_back(refusal(Recovered::record_refused, path,
                           why != nullptr ? why : reason_of("it cannot be opened", file.status())));
    return;
  }
  const plat::Result<plat::EntryStatus> st = file->entry_status();
  const journal::Distrust distrust = st ? journal::distrust_of_record(*st) : journal::Distrust::none;
  if (!st || distrust != journal::Distrust::none) {
    done.push_back(refusal(Recovered::record_refused, path,
                           st ? journal::distrust_text(distrust) : reason_of("it cannot be read", st.status())));
    return;
  }
  if (!file->try_lock()) return;  // a running road holds it
  const plat::Result<std::string> text = read_text(*file);
  if (!text) return;  // the next start tries again
  const std::optional<journal::Record> record = journal::parse(*text);
  bool complete = true;
  if (record) {
    complete = recover_record(*record, path, done);
  } else if (!torn_at_birth(*text)) {
    Recovery report;
    report.file = path;
    report.left.push_back("a journal record that cannot be read");
    done.push_back(std::move(report));
    complete = false;
  }
  if (complete) (void)journal_dir.remove_file(name);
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
    done.push_back(refusal(Recovered::directory_refused, dir, reason_of("it cannot be listed", names.status())));
    return done;
  }
  std::sort(names->begin(), names->end());
  for (const std::string& name : *names) {
    if (name.starts_with("record-")) recover_named(*journal_dir, dir, name, done);
  }
  (void)journal_dir->sync();
  return done;
}

}  // namespace replace

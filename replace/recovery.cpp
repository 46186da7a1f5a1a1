// Recovery after a crash: reads each journal record, decides by what the
// chosen name holds whether the operation is to be finished or rolled back,
// and wipes and removes the record's files that are still its own.
#include "replace/recovery.h"

#include <cerrno>
#include <dirent.h>
#include <filesystem>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "replace/journal.h"
#include "replace/wipe.h"
#include "platform/file.h"

namespace replace {

namespace {

using journal::Identity;
using journal::Role;

std::string base_name(const std::string& host) {
  return std::filesystem::path(host).filename().string();
}

std::optional<Identity> identity_at(const std::string& host) {
  const std::optional<struct stat> st = plat::entry_status(host);
  if (!st) return std::nullopt;
  return journal::identity_of(*st);
}

std::optional<Identity> identity_of_open(const plat::File& file) {
  const plat::Result<struct stat> st = file.status();
  if (!st) return std::nullopt;
  return journal::identity_of(*st);
}

// One record's work, with what it did.
class Recover {
 public:
  Recover(const journal::Record& record, Recovery& report) : record_(record), report_(report) {}

  // Returns whether every file of the record is dealt with.
  bool run();

 private:
  void clean(const journal::Temp& temp, bool wipe);
  void clean_planned(const journal::Temp& temp);
  void leave(const std::string& host, const std::string& why);

  const journal::Record& record_;
  Recovery& report_;
  bool complete_ = true;
};

void Recover::leave(const std::string& host, const std::string& why) {
  report_.left.push_back(base_name(host) + " (" + why + ")");
  complete_ = false;
}

// Wipes (when asked) and removes the temporary if its name still holds the
// record's file; a name that holds another file is not touched.
void Recover::clean(const journal::Temp& temp, bool wipe) {
  const std::optional<Identity> at = identity_at(temp.host);
  if (!at) return;  // already gone
  if (*at != *temp.id) {
    report_.left.push_back(base_name(temp.host) + " (another file now, not touched)");
    return;
  }
  if (wipe) {
    plat::Result<plat::File> file = plat::File::open(temp.host, plat::FileMode::update);
    const std::optional<Identity> id = file ? identity_of_open(*file) : std::nullopt;
    if (id != temp.id) return leave(temp.host, "could not be opened");
    if (wipe_file(*file) != WipeResult::wiped) return leave(temp.host, "could not be wiped");
  }
  if (identity_at(temp.host) != temp.id || !plat::remove_file(temp.host)) {
    return leave(temp.host, "could not be removed");
  }
  report_.cleaned.push_back(base_name(temp.host));
}

// A temporary the record planned but never saw created: if the road made it,
// it is still empty, as it received data only after it was recorded.
void Recover::clean_planned(const journal::Temp& temp) {
  const std::optional<struct stat> st = plat::entry_status(temp.host);
  if (!st || !S_ISREG(st->st_mode) || st->st_size != 0 || st->st_uid != ::geteuid() ||
      (st->st_mode & 07777) != 0600) {
    return;
  }
  if (!plat::remove_file(temp.host)) return leave(temp.host, "could not be removed");
  report_.cleaned.push_back(base_name(temp.host));
}

bool Recover::run() {
  report_.encrypting = record_.encrypting;
  report_.file = record_.host;
  const std::optional<Identity> at = identity_at(record_.host);
  std::optional<Identity> result;
  for (const journal::Temp& temp : record_.temps) {
    if (temp.role == record_.result_role() && temp.id) result = temp.id;
  }
  if (at && *at == record_.chosen) {
    report_.action = Recovered::rolled_back;
  } else if (at && result && *at == *result) {
    report_.action = Recovered::finished;
  } else {
    report_.action = Recovered::left_alone;
    for (const journal::Temp& temp : record_.temps) {
      if (temp.id && identity_at(temp.host) == temp.id) {
        report_.left.push_back(base_name(temp.host) + " (kept)");
      }
    }
    return true;
  }
  if (record_.no_second_name && report_.action == Recovered::finished) {
    report_.left.push_back("the original's old data (this file system has no second names: its blocks "
                           "are free, but may not have been wiped)");
  }
  for (journal::Temp temp : record_.temps) {
    if (temp.taken) continue;
    if (temp.role == Role::original && record_.no_second_name) continue;  // none was made
    // The original's second name is the chosen file itself, whether or not
    // the record got to say so; a name planned for it that holds another
    // file was taken.
    if (temp.role == Role::original && !temp.id) {
      if (identity_at(temp.host) != record_.chosen) continue;
      temp.id = record_.chosen;
    }
    if (!temp.id) {
      clean_planned(temp);
    } else if (temp.role == Role::original) {
      // The original's second name: wiped once the result is in place, else
      // only removed, since it is the chosen file itself.
      clean(temp, report_.action == Recovered::finished);
    } else if (!(report_.action == Recovered::finished && temp.role == record_.result_role())) {
      clean(temp, true);
    }
  }
  (void)plat::sync_dir(std::filesystem::path(record_.host).parent_path().string());
  return complete_;
}

// Reads a record that no running program holds; the file stays locked while
// it is worked on. Empty when it is held or cannot be read.
std::optional<std::string> read_record(const std::string& path, plat::File& file) {
  plat::Result<plat::File> opened = plat::File::open(path, plat::FileMode::update);
  if (!opened || ::flock(opened->fd(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
  file = std::move(*opened);
  std::string text;
  uint8_t buf[4096];
  for (plat::Result<size_t> n = file.read(buf); n && *n > 0; n = file.read(buf)) {
    text.append(reinterpret_cast<char*>(buf), *n);
  }
  return text;
}

// A record cut short while its header was written: no temporary existed yet.
bool torn_at_birth(const std::string& text) {
  size_t lines = 0;
  for (char c : text) lines += c == '\n' ? 1 : 0;
  return lines < 4;
}

}  // namespace

std::vector<Recovery> recover_interrupted() {
  std::vector<Recovery> done;
  const std::string dir = journal::directory();
  if (dir.empty()) return done;
  std::error_code ec;
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().filename().string().starts_with("record-")) paths.push_back(entry.path().string());
  }
  for (const std::string& path : paths) {
    plat::File file;
    const std::optional<std::string> text = read_record(path, file);
    if (!text) continue;
    const std::optional<journal::Record> record = journal::parse(*text);
    bool complete = true;
    if (record) {
      Recovery report;
      complete = Recover(*record, report).run();
      done.push_back(std::move(report));
    } else if (!torn_at_birth(*text)) {
      Recovery report;
      report.file = path;
      report.left.push_back("a journal record that cannot be read");
      done.push_back(std::move(report));
      complete = false;
    }
    if (complete) (void)plat::remove_file(path);
  }
  (void)plat::sync_dir(dir);
  return done;
}

}  // namespace replace

// The listing of a batch's files: resolving the arguments, the walk of
// --recursive, one entry per file, the refusal of the program's own file,
// and the look at each file before the code is asked.
#include "quardel/batch_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <string>

#include "cipher/either_file.h"
#include "platform/shown_name.h"
#include "replace/tempname.h"

namespace quardel {
namespace {

Settled skipped(const std::string& shown, const char* why) {
  return {file_line(shown, why, "skipped"), Tally::skipped, Failure::none};
}

Settled failed(const std::string& shown, std::string_view reason, std::string_view fate,
               Failure failure = Failure::file) {
  return {file_line(shown, reason, fate), Tally::failed, failure};
}

// `chosen` with the names it is shown by made safe for a terminal line.
plat::ChosenFile shown_safely(plat::ChosenFile chosen) {
  chosen.shown = plat::shown_name(chosen.shown);
  chosen.shown_dir = plat::shown_name(chosen.shown_dir);
  return chosen;
}

// A file that holds the key material, and what the batch says of it.
struct KeyHolder {
  struct stat entry {};
  const char* what;
};

// The program's own file, and the personal copy where it is another file.
std::vector<KeyHolder> key_holders() {
  std::vector<KeyHolder> holders;
  struct stat st {};
  if (::stat("/proc/self/exe", &st) == 0) holders.push_back({st, "this is the program that holds your key material"});
  if (::stat(personal_copy_path().c_str(), &st) == 0) {
    holders.push_back({st, "this is your personal copy of Quardel, which holds your key material"});
  }
  return holders;
}

// The refusal of a file that holds the key material, saying what changing it costs.
std::optional<Settled> key_holder_refusal(const BatchFile& file, const std::vector<KeyHolder>& holders,
                                          Command command) {
  if (!file.entry || (command != Command::encrypt && command != Command::decode)) return std::nullopt;
  for (const KeyHolder& holder : holders) {
    if (!plat::same_file(*file.entry, holder.entry)) continue;
    const char* cost = command == Command::encrypt ? "; encrypting it would lose every file it encrypted"
                                                   : ", not a file it encrypted";
    return failed(file.chosen.shown, std::string(holder.what) + cost, "unchanged");
  }
  return std::nullopt;
}

// Whether `name` ends in ".$" and two characters, the '$' or two digits: a
// compfle temporary or one of its free names.
bool compfle_like(std::string_view name) {
  if (name.size() < 5 || name.substr(name.size() - 4, 2) != ".$") return false;
  const std::string_view tail = name.substr(name.size() - 2);
  if (tail == "$$") return true;
  return std::isdigit(static_cast<unsigned char>(tail[0])) && std::isdigit(static_cast<unsigned char>(tail[1]));
}

bool cipher_temp_like(std::string_view name) {
  const std::string_view base(replace::kCipherTemp);
  if (name == base) return true;
  const std::string_view stem = base.substr(0, base.size() - 2);  // "e$n$c$r$.t"
  return name.size() == base.size() && name.starts_with(stem) &&
         std::isdigit(static_cast<unsigned char>(name[stem.size()])) &&
         std::isdigit(static_cast<unsigned char>(name[stem.size() + 1]));
}

// The longest host path a system call takes (PATH_MAX counts the closing
// zero): a file below it cannot be opened by its path, nor worked.
constexpr size_t kLongestPath = PATH_MAX - 1;

// The status a listing found, or none when the name held nothing by then
// (its road then says what it finds).
std::optional<plat::EntryStatus> found_status(const plat::Result<plat::EntryStatus>& status) {
  if (!status) return std::nullopt;
  return *status;
}

// One entry of a directory as its listing found it.
struct Found {
  std::string name;
  std::optional<plat::EntryStatus> status;
};

// The entries of the directory `host` that a walk does not pass by, sorted
// bytewise, each with its status, taken through the open directory; the
// failure of a directory that cannot be opened or listed.
plat::Result<std::vector<Found>> entries_in(const std::string& host) {
  const plat::Result<plat::Directory> dir = plat::Directory::open(host);
  if (!dir) return dir.status();
  plat::Result<std::vector<std::string>> names = dir->names();
  if (!names) return names.status();
  std::sort(names->begin(), names->end());
  std::vector<Found> found;
  for (std::string& name : *names) {
    if (passed_by_walk(name)) continue;
    std::optional<plat::EntryStatus> status = found_status(dir->entry_status(name));
    found.push_back({std::move(name), std::move(status)});
  }
  return found;
}

// The line of a directory or file whose host path no system call takes.
Settled too_long(const std::string& shown, bool directory) {
  return failed(shown, "the path is longer than " + std::to_string(kLongestPath) + " bytes",
                directory ? "not walked" : "unchanged");
}

// Lists what the walk of one directory finds, depth first in name order. The
// directories under way are a stack of its own on the heap, so that no depth
// of the tree can exhaust the thread's stack.
class Walk {
 public:
  // `top` is the status of the directory the walk begins in: it stays in
  // that directory's file system and mount.
  Walk(std::vector<BatchFile>& files, const plat::EntryStatus& top) : files_(files), top_(top) {}

  void run(const plat::ChosenFile& top) {
    enter(top);
    while (!levels_.empty()) {
      Level& level = levels_.back();
      if (level.next == level.found.size()) {
        levels_.pop_back();
        continue;
      }
      Found& next = level.found[level.next++];
      plat::ChosenFile chosen = shown_safely(plat::chosen_in(level.dir, next.name));
      entry(std::move(chosen), std::move(next.status));  // may push a level: `level` is not used again
    }
  }

 private:
  // A directory under way: what its listing found and how far the walk is.
  struct Level {
    plat::ChosenFile dir;
    std::vector<Found> found;
    size_t next = 0;
  };

  // Lists the directory `dir`, to be walked next; a failure is its line.
  void enter(const plat::ChosenFile& dir) {
    plat::Result<std::vector<Found>> found = entries_in(dir.host_path);
    if (!found) {
      const std::string reason = std::string("cannot read the directory: ") + std::strerror(found.status().error);
      files_.push_back({dir, std::nullopt, true, failed(dir.shown, reason, "")});
      return;
    }
    levels_.push_back({dir, std::move(*found), 0});
  }

  void entry(plat::ChosenFile chosen, std::optional<plat::EntryStatus> status) {
    BatchFile file{std::move(chosen), std::move(status), true, std::nullopt};
    const std::string& shown = file.chosen.shown;
    // An entry gone since the listing is left to the look, which says so.
    const mode_t mode = file.entry ? file.entry->mode : S_IFREG;
    const bool too_long_path = file.chosen.host_path.size() > kLongestPath;
    if (S_ISDIR(mode)) {
      if (too_long_path) {
        file.settled = too_long(shown, true);
      } else if (const char* boundary = boundary_of(*file.entry)) {
        file.settled = skipped(shown, boundary);
      } else {
        return enter(file.chosen);
      }
    } else if (S_ISLNK(mode)) {
      file.settled = skipped(shown, "a symbolic link");
    } else if (!S_ISREG(mode)) {
      file.settled = skipped(shown, "a special file");
    } else if (too_long_path) {
      file.settled = too_long(shown, false);
    }
    files_.push_back(std::move(file));
  }

  // Why the walk does not enter the directory `dir`: it lies on another file
  // system, or in another mount of the same one (a bind mount); nullptr when
  // it lies where the walk began. Where the kernel tells no mount, the
  // device alone decides.
  [[nodiscard]] const char* boundary_of(const plat::EntryStatus& dir) const {
    if (dir.dev != top_.dev) return "on another file system";
    if (dir.mount_id && top_.mount_id && *dir.mount_id != *top_.mount_id) return "a mount point";
    return nullptr;
  }

  std::vector<BatchFile>& files_;
  plat::EntryStatus top_;
  std::vector<Level> levels_;
};

// The files one argument names: itself, or the walk of its directory.
void list_argument(const std::string& argument, bool recursive, std::vector<BatchFile>& files) {
  plat::Result<plat::ChosenFile> chosen = plat::choose_argument(argument);
  if (!chosen) {
    plat::ChosenFile named;
    named.shown = plat::shown_name(argument);
    Settled line = failed(named.shown, std::strerror(chosen.status().error), "");
    files.push_back({std::move(named), std::nullopt, false, std::move(line)});
    return;
  }
  std::optional<plat::EntryStatus> status = found_status(plat::stat_entry(chosen->host_path));
  BatchFile file{shown_safely(std::move(*chosen)), std::move(status), false, std::nullopt};
  if (file.entry && file.entry->is_directory()) {
    if (recursive) return Walk(files, *file.entry).run(file.chosen);
    file.settled = failed(file.chosen.shown, "a directory", "unchanged (--recursive works through it)");
  }
  files.push_back(std::move(file));
}

// Settles every file listed before under another name, and the key holders.
void settle_repeats(std::vector<BatchFile>& files, Command command) {
  const std::vector<KeyHolder> holders = key_holders();
  std::vector<const BatchFile*> seen;
  for (BatchFile& file : files) {
    if (file.settled || !file.entry) continue;
    const auto before = std::find_if(seen.begin(), seen.end(), [&file](const BatchFile* other) {
      return plat::same_file(*other->entry, *file.entry);
    });
    if (before != seen.end()) {
      file.settled = Settled{file_line(file.chosen.shown, "the same file as " + (*before)->chosen.shown, "worked once"),
                             Tally::skipped, Failure::none};
      continue;
    }
    seen.push_back(&file);
    file.settled = key_holder_refusal(file, holders, command);
  }
}

// What the file's own entry refuses: none, or the reason.
std::optional<std::string> entry_refusal(const BatchFile& file) {
  if (!file.entry) {
    const plat::Result<plat::EntryStatus> status = plat::stat_entry(file.chosen.host_path);
    return std::strerror(status ? ENOENT : status.status().error);
  }
  if (file.entry->is_link()) return "a symbolic link, not a regular file";
  if (!file.entry->is_regular()) return "a special file, not a regular file";
  return std::nullopt;
}

// The permission `mode` lacks on `host`, worded for what it names ("the
// file", "its directory, where the result is made"); none when it is given.
std::optional<std::string> permission_missing(const std::string& host, int mode, const char* what) {
  const plat::Status status = plat::may_access(host, mode);
  if (status.ok()) return std::nullopt;
  const char* permission = (mode & W_OK) != 0 ? "write" : "read";
  if (status.error == EACCES) return std::string("no ") + permission + " permission on " + what;
  return std::string("cannot ") + permission + " " + what + ": " + std::strerror(status.error);
}

// Whether the file begins with the signature of either format, or (for
// `keyless` work: repair, check --scrub) shows recovery data where it lost
// its signature; the failure that kept it from being read.
plat::Result<bool> carries_signature(const std::string& host, bool keyless) {
  if (!keyless) {
    const plat::Result<cipher::FileFormat> format = cipher::format_of_file(host);
    if (!format) return format.status();
    return *format != cipher::FileFormat::neither;
  }
  plat::Result<plat::File> file = plat::File::open(host, plat::FileMode::read);
  if (!file) return file.status();
  std::array<uint8_t, cipher::recovery::kProbeLen> first{};
  const plat::Result<size_t> got = file->read_full_at(0, first);
  if (!got) return got.status();
  const std::span<const uint8_t> seen = std::span(first).first(*got);
  return cipher::file_format(seen) != cipher::FileFormat::neither || cipher::recovery::shows_recovery_data(seen);
}

// What becomes of a file the command line leaves: unchanged in place,
// nothing of it written in a stream, and nothing said for a check.
const char* fate_of_untouched(const Request& request) {
  if (request.to_stdout) return "nothing written";
  return request.command == Command::check ? "" : "unchanged";
}

// The settling of a file whose format is not the one `request` works on.
std::optional<Settled> format_refusal(const BatchFile& file, const Request& request, bool encrypted) {
  const std::string& shown = file.chosen.shown;
  if (request.command == Command::encrypt) {
    if (!encrypted || request.force || request.to_stdout) return std::nullopt;
    if (file.walked) return skipped(shown, "already encrypted");
    return failed(shown, "already encrypted", "unchanged (--force encrypts it again)");
  }
  if (encrypted) return std::nullopt;
  if (file.walked) return skipped(shown, "not encrypted");
  return failed(shown, "not encrypted by Quardel", fate_of_untouched(request));
}

}  // namespace

std::string file_line(std::string_view shown, std::string_view reason, std::string_view fate) {
  std::string line = message_name();
  line += ": ";
  line += shown;
  line += ": ";
  line += reason;
  if (!fate.empty()) {
    line += "; ";
    line += fate;
  }
  return line;
}

std::optional<Settled> look_at(const BatchFile& file, const Request& request) {
  const std::string& shown = file.chosen.shown;
  const char* fate = fate_of_untouched(request);
  if (std::optional<std::string> refusal = entry_refusal(file)) return failed(shown, *refusal, file.entry ? fate : "");
  std::optional<std::string> missing = permission_missing(file.chosen.host_path, R_OK, "the file");
  if (!missing && !request.to_stdout && request.command != Command::check) {
    missing = permission_missing(file.chosen.host_path, W_OK, "the file");
    if (!missing) {
      missing = permission_missing(file.chosen.host_dir, W_OK | X_OK, "its directory, where the result is made");
    }
  }
  if (missing) return failed(shown, *missing, fate);
  const bool keyless = request.command == Command::repair || request.scrub;
  const plat::Result<bool> encrypted = carries_signature(file.chosen.host_path, keyless);
  if (!encrypted) {
    const Failure failure = encrypted.status().op == plat::FileOp::read ? Failure::io : Failure::file;
    return failed(shown, plat::describe("cannot read", "it", encrypted.status()), fate, failure);
  }
  return format_refusal(file, request, *encrypted);
}

bool passed_by_walk(std::string_view name) {
  return name.starts_with('.') || compfle_like(name) || cipher_temp_like(name);
}

std::vector<BatchFile> batch_files(const Request& request) {
  std::vector<BatchFile> files;
  for (const std::string& argument : request.files) list_argument(argument, request.recursive, files);
  settle_repeats(files, request.command);
  for (BatchFile& file : files) {
    if (!file.settled) file.settled = look_at(file, request);
  }
  return files;
}

}  // namespace quardel

// The listing of a batch's files: resolving the arguments, the walk of
// --recursive, one entry per file, and the refusal of the program's own file.
#include "quardel/batch_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <string>

#include "replace/tempname.h"

namespace quardel {
namespace {

Settled skipped(const std::string& shown, const char* why) { return {shown + ": " + why + ", skipped", Tally::skipped}; }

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
    return Settled{file.chosen.shown + ": " + holder.what + cost + "; unchanged", Tally::failed};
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
  return {shown + ": the path is longer than " + std::to_string(kLongestPath) + " bytes; " +
              (directory ? "not walked" : "unchanged"),
          Tally::failed};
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
      plat::ChosenFile chosen = plat::chosen_in(level.dir, next.name);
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
      const std::string line = dir.shown + ": " + plat::describe("cannot read the directory", dir.shown, found.status());
      files_.push_back({dir, std::nullopt, true, Settled{line, Tally::failed}});
      return;
    }
    levels_.push_back({dir, std::move(*found), 0});
  }

  void entry(plat::ChosenFile chosen, std::optional<plat::EntryStatus> status) {
    BatchFile file{std::move(chosen), std::move(status), true, std::nullopt};
    const std::string& shown = file.chosen.shown;
    // An entry gone since the listing is left to its road, which says so.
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
    const std::string line = argument + ": " + plat::describe("cannot find", argument, chosen.status());
    plat::ChosenFile named;
    named.shown = argument;
    files.push_back({std::move(named), std::nullopt, false, Settled{line + "; unchanged", Tally::failed}});
    return;
  }
  std::optional<plat::EntryStatus> status = found_status(plat::stat_entry(chosen->host_path));
  BatchFile file{std::move(*chosen), std::move(status), false, std::nullopt};
  if (file.entry && file.entry->is_directory()) {
    if (recursive) return Walk(files, *file.entry).run(file.chosen);
    file.settled = Settled{argument + ": a directory; unchanged (--recursive works through it)", Tally::failed};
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
      file.settled = Settled{file.chosen.shown + ": the same file as " + (*before)->chosen.shown + ", worked once", Tally::skipped};
      continue;
    }
    seen.push_back(&file);
    file.settled = key_holder_refusal(file, holders, command);
  }
}

}  // namespace

bool passed_by_walk(std::string_view name) {
  return name.starts_with('.') || compfle_like(name) || cipher_temp_like(name);
}

std::vector<BatchFile> batch_files(const Request& request) {
  std::vector<BatchFile> files;
  for (const std::string& argument : request.files) list_argument(argument, request.recursive, files);
  settle_repeats(files, request.command);
  return files;
}

}  // namespace quardel

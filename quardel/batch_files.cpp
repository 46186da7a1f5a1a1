// The listing of a batch's files: resolving the arguments, the walk of
// --recursive, one entry per file, and the refusal of the program's own file.
#include "quardel/batch_files.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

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

// The names in the directory `host`, sorted bytewise; the error of a
// directory that cannot be read.
plat::Result<std::vector<std::string>> names_in(const std::string& host) {
  DIR* dir = ::opendir(host.c_str());
  if (dir == nullptr) return plat::Status{plat::FileOp::open, errno};
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  const int error = errno;
  ::closedir(dir);
  if (error != 0) return plat::Status{plat::FileOp::read, error};
  std::sort(names.begin(), names.end());
  return names;
}


// Lists what the walk of one directory finds, depth first in name order.
class Walk {
 public:
  Walk(std::vector<BatchFile>& files, dev_t device) : files_(files), device_(device) {}

  void directory(const plat::ChosenFile& dir) {
    const plat::Result<std::vector<std::string>> names = names_in(dir.host_path);
    if (!names) {
      const std::string line = dir.shown + ": " + plat::describe("cannot read the directory", dir.shown, names.status());
      files_.push_back({dir, std::nullopt, true, Settled{line, Tally::failed}});
      return;
    }
    for (const std::string& name : *names) {
      if (!passed_by_walk(name)) entry(plat::chosen_in(dir, name));
    }
  }

 private:
  void entry(plat::ChosenFile chosen) {
    const std::optional<struct stat> status = plat::entry_status(chosen.host_path);
    BatchFile file{std::move(chosen), status, true, std::nullopt};
    const std::string& shown = file.chosen.shown;
    // An entry gone since the listing is left to its road, which says so.
    const mode_t mode = file.entry ? file.entry->st_mode : S_IFREG;
    if (S_ISDIR(mode)) {
      if (file.entry->st_dev == device_) return directory(file.chosen);
      file.settled = skipped(shown, "on another file system");
    } else if (S_ISLNK(mode)) {
      file.settled = skipped(shown, "a symbolic link");
    } else if (!S_ISREG(mode)) {
      file.settled = skipped(shown, "a special file");
    }
    files_.push_back(std::move(file));
  }

  std::vector<BatchFile>& files_;
  dev_t device_;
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
  const std::optional<struct stat> status = plat::entry_status(chosen->host_path);
  BatchFile file{std::move(*chosen), status, false, std::nullopt};
  if (file.entry && S_ISDIR(file.entry->st_mode)) {
    if (recursive) return Walk(files, file.entry->st_dev).directory(file.chosen);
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

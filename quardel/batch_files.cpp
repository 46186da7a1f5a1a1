// The listing of a batch's files: resolving the arguments, the walk of
// --recursive, one entry per file, the refusal of the program's own file,
// and the look at each file before the code is asked.
#include "quardel/batch_files.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "cipher/modern_file.h"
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
      const std::string reason = std::string("cannot read the directory: ") + std::strerror(names.status().error);
      files_.push_back({dir, std::nullopt, true, failed(dir.shown, reason, "")});
      return;
    }
    for (const std::string& name : *names) {
      if (!passed_by_walk(name)) entry(shown_safely(plat::chosen_in(dir, name)));
    }
  }

 private:
  void entry(plat::ChosenFile chosen) {
    const std::optional<struct stat> status = plat::entry_status(chosen.host_path);
    BatchFile file{std::move(chosen), status, true, std::nullopt};
    const std::string& shown = file.chosen.shown;
    // An entry gone since the listing is left to the look, which says so.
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
    plat::ChosenFile named;
    named.shown = plat::shown_name(argument);
    Settled line = failed(named.shown, std::strerror(chosen.status().error), "");
    files.push_back({std::move(named), std::nullopt, false, std::move(line)});
    return;
  }
  const std::optional<struct stat> status = plat::entry_status(chosen->host_path);
  BatchFile file{shown_safely(std::move(*chosen)), status, false, std::nullopt};
  if (file.entry && S_ISDIR(file.entry->st_mode)) {
    if (recursive) return Walk(files, file.entry->st_dev).directory(file.chosen);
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
  if (S_ISLNK(file.entry->st_mode)) return "a symbolic link, not a regular file";
  if (!S_ISREG(file.entry->st_mode)) return "a special file, not a regular file";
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

// Whether the file begins with the signature of either format; the
// failure that kept it from being read.
plat::Result<bool> carries_signature(const std::string& host) {
  plat::Result<plat::File> file = plat::File::open(host, plat::FileMode::read);
  if (!file) return file.status();
  std::array<uint8_t, cipher::kFormatProbeLen> first{};
  const plat::Result<size_t> got = file->read_full(first);
  if (!got) return got.status();
  return cipher::file_format(std::span(first).first(*got)) != cipher::FileFormat::neither;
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
  const plat::Result<bool> encrypted = carries_signature(file.chosen.host_path);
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

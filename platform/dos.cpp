// The DOS drive, directory and file services over the host file system: the
// drive table, path resolution through 8.3 names and aliases (each directory
// listed once per call), find first/next, and the status of each failure.
#include "platform/dos.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

#include "platform/dos_names.h"
#include "platform/file.h"

namespace dos {

namespace {

// A DOS path that could not be followed, and why.
Status resolve_failure(int error) { return {Op::resolve, error}; }

// ---- drive table ---------------------------------------------------------

struct Drive {
  int number = 0;      // 0 = A
  std::string root;    // absolute host directory, without a trailing '/'
                       // except for "/" itself
  std::string cwd;     // its current directory while another drive is current
};

struct DriveTable {
  std::vector<Drive> drives;
  int current = 2;
  std::string cwd_before_mapping;  // the process's directory before map_drives
};

DriveTable default_table() { return {{Drive{2, "/", ""}}, 2, ""}; }

DriveTable& table() {
  static DriveTable t = default_table();
  return t;
}

Drive* find_drive(int number) {
  for (Drive& d : table().drives) {
    if (d.number == number) return &d;
  }
  return nullptr;
}

std::optional<std::string> process_cwd() {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return std::nullopt;
  return std::string(buf);
}

bool is_inside(const std::string& root, const std::string& path) {
  if (root == "/") return !path.empty() && path[0] == '/';
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          path[root.size()] == '/');
}

// The host directory that is the drive's current directory: the process's
// for the current drive (as long as it lies inside the drive), else the one
// recorded for it.
std::string drive_cwd(const Drive& d) {
  if (d.number == table().current) {
    if (const auto cwd = process_cwd(); cwd && is_inside(d.root, *cwd)) return *cwd;
  }
  return d.cwd.empty() ? d.root : d.cwd;
}

std::string canonical_or_given(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return path;
  return buf;
}

// ---- host directories ----------------------------------------------------

std::string join(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// The components of `path` below `root` (both absolute, path inside root).
std::vector<std::string> components_below(const std::string& root, const std::string& path) {
  std::vector<std::string> parts;
  size_t pos = root == "/" ? 1 : root.size() + 1;
  while (pos < path.size()) {
    const size_t slash = path.find('/', pos);
    const size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > pos) parts.push_back(path.substr(pos, end - pos));
    pos = end + 1;
  }
  return parts;
}

std::string host_of(const std::string& root, const std::vector<std::string>& parts) {
  std::string path = root;
  for (const std::string& p : parts) path = join(path, p);
  return path;
}

// The real names in a host directory (a link to one followed, as a path
// through it is), without "." and "..", in byte order; none when it cannot
// be opened or read to its end.
std::optional<std::vector<std::string>> real_names_in(const std::string& dir) {
  plat::Result<std::vector<std::string>> names = plat::Directory::list(dir);
  if (!names) return std::nullopt;
  std::sort(names->begin(), names->end());
  return std::move(*names);
}

struct Named {
  std::string real;
  std::string dos;
};
using Entries = std::vector<Named>;

// Every entry of a host directory with its DOS name, in byte order of the
// real names.
std::optional<Entries> named_entries(const std::string& dir) {
  auto reals = real_names_in(dir);
  if (!reals) return std::nullopt;
  std::vector<std::string> dos_names = assign_dos_names(*reals);
  Entries out;
  out.reserve(reals->size());
  for (size_t i = 0; i < reals->size(); ++i) out.push_back({std::move((*reals)[i]), std::move(dos_names[i])});
  return out;
}

// The host directories one service call reads, each listed and named once:
// a call that passes a directory twice (resolving a path, then spelling it
// in DOS names) reads it once and sees the same names both times.
class Listings {
 public:
  // The entries of the host directory `dir` with their DOS names, in byte
  // order of the real names; nullptr when it cannot be read.
  const Entries* of(const std::string& dir) {
    auto [it, fresh] = read_.try_emplace(dir);
    if (fresh) it->second = named_entries(dir);
    return it->second ? &*it->second : nullptr;
  }

 private:
  std::unordered_map<std::string, std::optional<Entries>> read_;
};

bool host_exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_real_dir(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The real name of the entry whose DOS name is `component` in `dir`. When the
// directory cannot be listed (search permission without read permission) the
// name is tried as given and in either case.
Result<std::string> real_name_in(Listings& listed, const std::string& dir, std::string_view component) {
  const std::string wanted = upper_ascii(component);
  if (const Entries* entries = listed.of(dir)) {
    for (const Named& e : *entries) {
      if (e.dos == wanted) return e.real;
    }
    return resolve_failure(ENOENT);
  }
  std::string lower(component);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  for (const std::string& candidate : {std::string(component), wanted, lower}) {
    if (host_exists(join(dir, candidate))) return candidate;
  }
  return resolve_failure(ENOENT);
}

// The DOS name of the host entry `name` in `dir`, alone when the directory
// cannot be listed.
std::string dos_name_in(Listings& listed, const std::string& dir, const std::string& name) {
  if (const Entries* entries = listed.of(dir)) {
    for (const Named& e : *entries) {
      if (e.real == name) return e.dos;
    }
  }
  return assign_dos_names({name})[0];
}

// ---- DOS paths -------------------------------------------------------------

struct Location {
  Drive* drive = nullptr;
  std::vector<std::string> parts;  // real names below the drive's root
  std::string host() const { return host_of(drive->root, parts); }
};

struct SplitPath {
  Drive* drive = nullptr;
  bool absolute = false;
  std::vector<std::string> components;  // DOS components, "." and ".." kept
};

std::vector<std::string> split_components(std::string_view rest) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= rest.size()) {
    const size_t bs = rest.find('\\', pos);
    const size_t end = bs == std::string_view::npos ? rest.size() : bs;
    out.emplace_back(rest.substr(pos, end - pos));
    if (bs == std::string_view::npos) break;
    pos = bs + 1;
  }
  return out;
}

// Splits a DOS path into its drive, whether it starts at the root, and its
// components. Refuses paths over the limit and drives that do not exist.
Result<SplitPath> split_path(std::string_view path) {
  if (path.empty()) return resolve_failure(ENOENT);
  if (path.size() > static_cast<size_t>(kMaxPath)) return resolve_failure(ENAMETOOLONG);
  SplitPath out;
  out.drive = find_drive(table().current);
  if (path.size() >= 2 && path[1] == ':') {
    const char letter = upper_ascii(path.substr(0, 1))[0];
    out.drive = letter >= 'A' && letter <= 'Z' ? find_drive(letter - 'A') : nullptr;
    path.remove_prefix(2);
  }
  if (out.drive == nullptr) return resolve_failure(ENODEV);
  out.absolute = !path.empty() && path[0] == '\\';
  if (out.absolute) path.remove_prefix(1);
  if (!path.empty() && path.back() == '\\') path.remove_suffix(1);  // "DIR\" names DIR
  if (!path.empty()) out.components = split_components(path);
  return out;
}

Location start_of(const SplitPath& sp) {
  Location loc{sp.drive, {}};
  if (!sp.absolute) loc.parts = components_below(sp.drive->root, drive_cwd(*sp.drive));
  return loc;
}

// Takes one DOS component a step further from `loc`; the entry reached must
// exist, and must be a directory unless it is the last one.
Status step(Listings& listed, Location& loc, const std::string& component, bool last) {
  if (component == ".") return {};
  if (component == "..") {
    if (loc.parts.empty()) return resolve_failure(ENOENT);
    loc.parts.pop_back();
    return {};
  }
  if (!is_83_name(component)) return resolve_failure(EINVAL);
  const auto real = real_name_in(listed, loc.host(), component);
  if (!real) return real.status();
  loc.parts.push_back(*real);
  if (!last && !is_real_dir(loc.host())) return resolve_failure(ENOTDIR);
  return {};
}

// Resolves every component of `sp`, or all but the last when `keep_last`.
Result<Location> walk(Listings& listed, const SplitPath& sp, bool keep_last) {
  Location loc = start_of(sp);
  const size_t n = sp.components.size() - (keep_last ? 1 : 0);
  for (size_t i = 0; i < n; ++i) {
    if (const Status s = step(listed, loc, sp.components[i], i + 1 == sp.components.size()); !s) return s;
  }
  return loc;
}

// Where the existing entry a DOS path names lies.
Result<Location> existing(Listings& listed, std::string_view dos_path) {
  const auto sp = split_path(dos_path);
  if (!sp) return sp.status();
  return walk(listed, *sp, false);
}

// The host path of the existing entry a DOS path names.
Result<std::string> existing_host(Listings& listed, std::string_view dos_path) {
  const auto loc = existing(listed, dos_path);
  if (!loc) return loc.status();
  return loc->host();
}

// The DOS form of a directory below a drive's root: its components' DOS
// names joined by backslashes ("" at the root).
std::string dos_dir_text(Listings& listed, const Drive& d, const std::vector<std::string>& parts) {
  std::string text;
  std::string dir = d.root;
  for (const std::string& p : parts) {
    if (!text.empty()) text += '\\';
    text += dos_name_in(listed, dir, p);
    dir = join(dir, p);
  }
  return text;
}

// ---- directory search ------------------------------------------------------

// The DOS packed date and time of a host time, clamped to the years DOS
// can store (1980-2107).
void pack_time(time_t t, DirEntry& e) {
  tm local{};
  if (::localtime_r(&t, &local) == nullptr) return;
  const int year = local.tm_year + 1900;
  if (year < 1980) {
    e.date = (1 << 5) | 1;
    e.time = 0;
    return;
  }
  if (year > 2107) {
    e.date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
    e.time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
    return;
  }
  e.date = static_cast<uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  e.time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
}

void set_name(DirEntry& e, const std::string& name) {
  const size_t n = std::min(name.size(), sizeof e.name - 1);
  std::copy_n(name.begin(), n, e.name);
  e.name[n] = '\0';
}

// A host directory held open, so that its entries are looked at by name
// instead of through the whole path each time.
class OpenDir {
 public:
  explicit OpenDir(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~OpenDir() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenDir(const OpenDir&) = delete;
  OpenDir& operator=(const OpenDir&) = delete;
  [[nodiscard]] bool is_open() const { return fd_ >= 0; }
  [[nodiscard]] int fd() const { return fd_; }

 private:
  int fd_;
};

uint8_t attributes_of(const OpenDir& dir, const std::string& real, const struct stat& st) {
  uint8_t attrib = 0;
  if (S_ISDIR(st.st_mode)) {
    attrib = kDirectory;
  } else if (S_ISREG(st.st_mode)) {
    attrib = kArchive;
    if (::faccessat(dir.fd(), real.c_str(), W_OK, 0) != 0) attrib |= kReadOnly;
  } else {
    attrib = kSystem;  // links, devices, FIFOs and sockets are never opened
  }
  if (real[0] == '.') attrib |= kHidden;
  return attrib;
}

// The search record of the entry `real` of `dir`, or none when it has gone
// meanwhile.
std::optional<DirEntry> entry_for(const OpenDir& dir, const std::string& real, const std::string& dos_name) {
  DirEntry e;
  struct stat st {};
  if (::fstatat(dir.fd(), real.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  e.attrib = attributes_of(dir, real, st);
  if (S_ISREG(st.st_mode)) {
    e.full_size = static_cast<uint64_t>(st.st_size);
    e.size = static_cast<uint32_t>(e.full_size & 0xFFFFFFFFu);
  }
  pack_time(st.st_mtime, e);
  set_name(e, dos_name);
  e.real_name = real;
  return e;
}

DirEntry synthetic_entry(const std::string& host, const char* name) {
  DirEntry e;
  e.attrib = kDirectory;
  struct stat st {};
  if (::stat(host.c_str(), &st) == 0) pack_time(st.st_mtime, e);
  set_name(e, name);
  e.real_name = name;
  return e;
}

// The DOS search rule: hidden, system and directory entries only when the
// mask asks for them; volume labels never.
bool mask_admits(uint8_t attrib, uint8_t mask) {
  if (attrib & kVolume) return false;
  const uint8_t special = attrib & (kHidden | kSystem | kDirectory);
  return (special & ~mask) == 0;
}

// Every entry of the directory `pattern` names that its last part and the
// mask admit, "." and ".." first, into `found`.
Status find_all(std::string_view pattern, uint8_t attrib_mask, std::vector<DirEntry>& found) {
  const auto sp = split_path(pattern);
  if (!sp) return sp.status();
  if (sp->components.empty()) return {Op::search, ENOENT};
  Listings listed;
  const auto dir = walk(listed, *sp, true);
  if (!dir) return dir.status();
  const std::string host = dir->host();
  if (!is_real_dir(host)) return resolve_failure(ENOTDIR);
  const std::string& wild = sp->components.back();
  const auto admit = [&](const DirEntry& e) {
    if (mask_admits(e.attrib, attrib_mask)) found.push_back(e);
  };
  if (!dir->parts.empty()) {
    Location parent = *dir;
    parent.parts.pop_back();
    if (matches_pattern(wild, ".")) admit(synthetic_entry(host, "."));
    if (matches_pattern(wild, "..")) admit(synthetic_entry(parent.host(), ".."));
  }
  const Entries* entries = listed.of(host);
  if (const OpenDir open_dir(host); entries != nullptr && open_dir.is_open()) {
    for (const Named& n : *entries) {
      if (!matches_pattern(wild, n.dos)) continue;  // before the entry is looked at
      if (const auto e = entry_for(open_dir, n.real, n.dos)) admit(*e);
    }
  }
  if (found.empty()) return {Op::search, ENOENT};
  return {};
}

}  // namespace

// ---- public services -------------------------------------------------------

bool DirSearch::first(std::string_view pattern, uint8_t attrib_mask) {
  found_.clear();
  index_ = 0;
  entry_ = DirEntry{};
  status_ = find_all(pattern, attrib_mask, found_);
  if (status_.ok()) entry_ = found_[0];
  return status_.ok();
}

bool DirSearch::next() {
  if (index_ + 1 >= found_.size()) {
    status_ = {Op::search, ENOENT};
    return false;
  }
  entry_ = found_[++index_];
  return true;
}

int current_drive() { return table().current; }

Status select_drive(int drive) {
  DriveTable& t = table();
  Drive* target = find_drive(drive);
  if (target == nullptr) return {Op::select, ENODEV};
  if (drive == t.current) return {};
  Drive* here = find_drive(t.current);
  const std::string leaving = here != nullptr ? drive_cwd(*here) : "";
  const std::string arriving = drive_cwd(*target);
  if (::chdir(arriving.c_str()) != 0 && ::chdir(target->root.c_str()) != 0) return {Op::select, errno};
  if (here != nullptr) here->cwd = leaving;
  t.current = drive;
  if (const auto cwd = process_cwd()) target->cwd = *cwd;
  return {};
}

std::optional<std::string> current_dir(int drive) {
  const Drive* d = find_drive(drive);
  if (d == nullptr) return std::nullopt;
  Listings listed;
  return dos_dir_text(listed, *d, components_below(d->root, drive_cwd(*d)));
}

Status change_dir(std::string_view dos_path) {
  Listings listed;
  const auto sp = split_path(dos_path);
  if (!sp) return sp.status();
  const auto loc = walk(listed, *sp, false);
  if (!loc) return loc.status();
  const std::string host = loc->host();
  if (!is_real_dir(host)) return {Op::enter, ENOTDIR};
  // The drive's current directory must stay a path DOS can hold.
  if (3 + dos_dir_text(listed, *loc->drive, loc->parts).size() > static_cast<size_t>(kMaxPath)) {
    return {Op::enter, ENAMETOOLONG};
  }
  if (loc->drive->number == table().current && ::chdir(host.c_str()) != 0) return {Op::enter, errno};
  loc->drive->cwd = host;
  return {};
}

Result<std::string> host_path_of(std::string_view dos_path) {
  Listings listed;
  return existing_host(listed, dos_path);
}

Result<std::string> real_name_of(std::string_view dos_path) {
  Listings listed;
  auto loc = existing(listed, dos_path);
  if (!loc) return loc.status();
  if (loc->parts.empty()) return std::string();
  return std::move(loc->parts.back());
}

std::optional<std::string> dos_path_of(const std::string& host_path) {
  if (host_path.empty() || host_path[0] != '/') return std::nullopt;
  const std::string path = host_path.size() > 1 && host_path.back() == '/'
                               ? host_path.substr(0, host_path.size() - 1)
                               : host_path;
  const Drive* best = nullptr;
  for (const Drive& d : table().drives) {
    if (is_inside(d.root, path) && (best == nullptr || d.root.size() > best->root.size())) best = &d;
  }
  if (best == nullptr) return std::nullopt;
  const std::vector<std::string> parts = components_below(best->root, path);
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!is_real_dir(host_of(best->root, {parts.begin(), parts.begin() + static_cast<long>(i) + 1}))) {
      return std::nullopt;
    }
  }
  if (std::any_of(parts.begin(), parts.end(), [](const std::string& p) { return p == "." || p == ".."; })) {
    return std::nullopt;
  }
  Listings listed;
  std::string out = std::string(1, static_cast<char>('A' + best->number)) + ":\\";
  return out + dos_dir_text(listed, *best, parts);
}

bool map_drives(std::vector<DriveMapping> drives) {
  DriveTable& t = table();
  if (t.cwd_before_mapping.empty()) t.cwd_before_mapping = process_cwd().value_or("/");
  t.drives.clear();
  for (const DriveMapping& m : drives) {
    Drive d;
    d.number = upper_ascii(std::string(1, m.letter))[0] - 'A';
    d.root = canonical_or_given(m.host_root);
    d.cwd = m.current_dir.empty() ? d.root : canonical_or_given(m.current_dir);
    t.drives.push_back(d);
  }
  if (t.drives.empty()) return false;
  t.current = t.drives.front().number;
  // The current drive's directory is the process's, so that relative host
  // paths and DOS paths agree. One that cannot be entered leaves the drive
  // at its root, so the table never names a directory the process is not in.
  Drive& first = t.drives.front();
  if (::chdir(first.cwd.c_str()) == 0) return true;
  first.cwd = first.root;
  // The answer is false whether or not the root itself can be entered.
  if (::chdir(first.root.c_str()) != 0) return false;
  return false;
}

bool map_default_drives() {
  DriveTable& t = table();
  const std::string back = t.cwd_before_mapping;
  t = default_table();
  return back.empty() || ::chdir(back.c_str()) == 0;
}

}  // namespace dos

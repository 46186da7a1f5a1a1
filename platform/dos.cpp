// The DOS drive, directory and file services over the host file system: the
// drive table, path resolution through 8.3 names and aliases, find first/next.
#include "platform/dos.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos_names.h"

namespace dos {

namespace {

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

// The real names in a host directory, without "." and "..", in byte order.
std::optional<std::vector<std::string>> real_names_in(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) break;
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  const int read_error = errno;
  ::closedir(d);
  if (read_error != 0) {
    errno = read_error;
    return std::nullopt;
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct Named {
  std::string real;
  std::string dos;
};

// Every entry of a host directory with its DOS name, in byte order of the
// real names.
std::optional<std::vector<Named>> named_entries(const std::string& dir) {
  auto reals = real_names_in(dir);
  if (!reals) return std::nullopt;
  const std::vector<std::string> dos_names = assign_dos_names(*reals);
  std::vector<Named> out;
  out.reserve(reals->size());
  for (size_t i = 0; i < reals->size(); ++i) out.push_back({(*reals)[i], dos_names[i]});
  return out;
}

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
std::optional<std::string> real_name_of(const std::string& dir, std::string_view component) {
  const std::string wanted = upper_ascii(component);
  if (const auto entries = named_entries(dir)) {
    for (const Named& e : *entries) {
      if (e.dos == wanted) return e.real;
    }
    errno = ENOENT;
    return std::nullopt;
  }
  std::string lower(component);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  for (const std::string& candidate : {std::string(component), wanted, lower}) {
    if (host_exists(join(dir, candidate))) return candidate;
  }
  errno = ENOENT;
  return std::nullopt;
}

// The DOS name of the host entry `name` in `dir`, alone when the directory
// cannot be listed.
std::string dos_name_in(const std::string& dir, const std::string& name) {
  if (const auto entries = named_entries(dir)) {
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
std::optional<SplitPath> split_path(std::string_view path) {
  if (path.empty() || path.size() > static_cast<size_t>(kMaxPath)) {
    errno = path.empty() ? ENOENT : ENAMETOOLONG;
    return std::nullopt;
  }
  SplitPath out;
  out.drive = find_drive(table().current);
  if (path.size() >= 2 && path[1] == ':') {
    const char letter = upper_ascii(path.substr(0, 1))[0];
    out.drive = letter >= 'A' && letter <= 'Z' ? find_drive(letter - 'A') : nullptr;
    path.remove_prefix(2);
  }
  if (out.drive == nullptr) {
    errno = ENODEV;
    return std::nullopt;
  }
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
bool step(Location& loc, const std::string& component, bool last) {
  if (component == ".") return true;
  if (component == "..") {
    if (loc.parts.empty()) {
      errno = ENOENT;
      return false;
    }
    loc.parts.pop_back();
    return true;
  }
  if (!is_83_name(component)) {
    errno = EINVAL;
    return false;
  }
  const auto real = real_name_of(loc.host(), component);
  if (!real) return false;
  loc.parts.push_back(*real);
  if (!last && !is_real_dir(loc.host())) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

// Resolves every component of `sp`, or all but the last when `keep_last`.
std::optional<Location> walk(const SplitPath& sp, bool keep_last) {
  Location loc = start_of(sp);
  const size_t n = sp.components.size() - (keep_last ? 1 : 0);
  for (size_t i = 0; i < n; ++i) {
    if (!step(loc, sp.components[i], i + 1 == sp.components.size())) return std::nullopt;
  }
  return loc;
}

std::optional<Location> resolve(std::string_view dos_path) {
  const auto sp = split_path(dos_path);
  if (!sp) return std::nullopt;
  return walk(*sp, false);
}

// The DOS form of a directory below a drive's root: its components' DOS
// names joined by backslashes ("" at the root).
std::string dos_dir_text(const Drive& d, const std::vector<std::string>& parts) {
  std::string text;
  std::string dir = d.root;
  for (const std::string& p : parts) {
    if (!text.empty()) text += '\\';
    text += dos_name_in(dir, p);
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

uint8_t attributes_of(const std::string& host, const std::string& real, const struct stat& st) {
  uint8_t attrib = 0;
  if (S_ISDIR(st.st_mode)) {
    attrib = kDirectory;
  } else if (S_ISREG(st.st_mode)) {
    attrib = kArchive;
    if (::access(host.c_str(), W_OK) != 0) attrib |= kReadOnly;
  } else {
    attrib = kSystem;  // links, devices, FIFOs and sockets are never opened
  }
  if (real[0] == '.') attrib |= kHidden;
  return attrib;
}

// The search record of one host entry, or none when it has gone meanwhile.
std::optional<DirEntry> entry_for(const std::string& host, const std::string& real,
                                  const std::string& dos_name) {
  DirEntry e;
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0) return std::nullopt;
  e.attrib = attributes_of(host, real, st);
  if (S_ISREG(st.st_mode)) e.size = static_cast<uint32_t>(static_cast<uint64_t>(st.st_size) & 0xFFFFFFFFu);
  pack_time(st.st_mtime, e);
  set_name(e, dos_name);
  return e;
}

DirEntry synthetic_entry(const std::string& host, const char* name) {
  DirEntry e;
  e.attrib = kDirectory;
  struct stat st {};
  if (::stat(host.c_str(), &st) == 0) pack_time(st.st_mtime, e);
  set_name(e, name);
  return e;
}

// The DOS search rule: hidden, system and directory entries only when the
// mask asks for them; volume labels never.
bool mask_admits(uint8_t attrib, uint8_t mask) {
  if (attrib & kVolume) return false;
  const uint8_t special = attrib & (kHidden | kSystem | kDirectory);
  return (special & ~mask) == 0;
}

}  // namespace

// ---- public services -------------------------------------------------------

bool DirSearch::first(std::string_view pattern, uint8_t attrib_mask) {
  found_.clear();
  index_ = 0;
  entry_ = DirEntry{};
  const auto sp = split_path(pattern);
  if (!sp || sp->components.empty()) return false;
  const auto dir = walk(*sp, true);
  if (!dir) return false;
  const std::string host = dir->host();
  if (!is_real_dir(host)) return false;
  const std::string& wild = sp->components.back();
  const auto admit = [&](const DirEntry& e) {
    if (mask_admits(e.attrib, attrib_mask) && matches_pattern(wild, e.name)) found_.push_back(e);
  };
  if (!dir->parts.empty()) {
    admit(synthetic_entry(host, "."));
    Location parent = *dir;
    parent.parts.pop_back();
    admit(synthetic_entry(parent.host(), ".."));
  }
  if (const auto entries = named_entries(host)) {
    for (const Named& n : *entries) {
      if (const auto e = entry_for(join(host, n.real), n.real, n.dos)) admit(*e);
    }
  }
  if (found_.empty()) {
    errno = ENOENT;
    return false;
  }
  entry_ = found_[0];
  return true;
}

bool DirSearch::next() {
  if (index_ + 1 >= found_.size()) {
    errno = ENOENT;
    return false;
  }
  entry_ = found_[++index_];
  return true;
}

int current_drive() { return table().current; }

bool select_drive(int drive) {
  DriveTable& t = table();
  if (drive == t.current) return find_drive(drive) != nullptr;
  Drive* target = find_drive(drive);
  Drive* here = find_drive(t.current);
  if (target == nullptr) return false;
  const std::string leaving = here != nullptr ? drive_cwd(*here) : "";
  const std::string arriving = drive_cwd(*target);
  if (::chdir(arriving.c_str()) != 0 && ::chdir(target->root.c_str()) != 0) return false;
  if (here != nullptr) here->cwd = leaving;
  t.current = drive;
  if (const auto cwd = process_cwd()) target->cwd = *cwd;
  return true;
}

std::optional<std::string> current_dir(int drive) {
  const Drive* d = find_drive(drive);
  if (d == nullptr) return std::nullopt;
  return dos_dir_text(*d, components_below(d->root, drive_cwd(*d)));
}

bool change_dir(std::string_view dos_path) {
  const auto sp = split_path(dos_path);
  if (!sp) return false;
  const auto loc = walk(*sp, false);
  if (!loc) return false;
  const std::string host = loc->host();
  if (!is_real_dir(host)) {
    errno = ENOTDIR;
    return false;
  }
  // The drive's current directory must stay a path DOS can hold.
  if (3 + dos_dir_text(*loc->drive, loc->parts).size() > static_cast<size_t>(kMaxPath)) {
    errno = ENAMETOOLONG;
    return false;
  }
  if (loc->drive->number == table().current && ::chdir(host.c_str()) != 0) return false;
  loc->drive->cwd = host;
  return true;
}

std::optional<std::string> host_path(std::string_view dos_path) {
  const auto loc = resolve(dos_path);
  if (!loc) return std::nullopt;
  return loc->host();
}

std::optional<std::string> host_path_for_new(std::string_view dos_path) {
  const auto sp = split_path(dos_path);
  if (!sp) return std::nullopt;
  if (sp->components.empty()) return host_path(dos_path);
  const std::string& last = sp->components.back();
  if (last == "." || last == "..") return host_path(dos_path);
  auto dir = walk(*sp, true);
  if (!dir) return std::nullopt;
  if (!is_83_name(last)) {
    errno = EINVAL;
    return std::nullopt;
  }
  const std::string host_dir = dir->host();
  if (!is_real_dir(host_dir)) {
    errno = ENOTDIR;
    return std::nullopt;
  }
  const auto existing = real_name_of(host_dir, last);
  return join(host_dir, existing ? *existing : last);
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
  std::string out = std::string(1, static_cast<char>('A' + best->number)) + ":\\";
  return out + dos_dir_text(*best, parts);
}

std::optional<plat::File> open(std::string_view dos_path, plat::FileMode mode) {
  const bool creates = mode == plat::FileMode::write || mode == plat::FileMode::create_new;
  const auto host = creates ? host_path_for_new(dos_path) : host_path(dos_path);
  if (!host) return std::nullopt;
  return plat::File::open(*host, mode);
}

bool remove(std::string_view dos_path) {
  const auto host = host_path(dos_path);
  return host && plat::remove_file(*host);
}

bool rename(std::string_view from, std::string_view to) {
  const auto from_split = split_path(from);
  const auto to_split = split_path(to);
  if (!from_split || !to_split) return false;
  if (from_split->drive != to_split->drive) {
    errno = EXDEV;
    return false;
  }
  const auto from_host = host_path(from);
  const auto to_host = host_path_for_new(to);
  return from_host && to_host && plat::rename_file(*from_host, *to_host);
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

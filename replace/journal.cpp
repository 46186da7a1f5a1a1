// The journal's records: a header naming the road and the chosen file, then
// one line per temporary planned and created, and "nolink" when the commit
// goes on without a second name of the original; each appended and synced,
// but for a chosen file held in memory alone, which a power loss empties.
// The layout is written down in docs/FORMAT.md ("Journal"); the earlier one,
// without birth times, sizes and modes, is still read.
#include "replace/journal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <span>
#include <utility>
#include <ctime>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace replace::journal {

namespace {

constexpr std::string_view kMagic = "quardel-journal 2";
constexpr std::string_view kEarlierMagic = "quardel-journal 1";  // device and inode only
constexpr int kNameTries = 100;

const char* role_word(Role role) {
  switch (role) {
    case Role::compfle: return "compfle";
    case Role::cipher_temp: return "cipher";
    case Role::original: return "original";
  }
  return "";
}

std::optional<Role> role_of(std::string_view word) {
  for (Role role : {Role::compfle, Role::cipher_temp, Role::original}) {
    if (word == role_word(role)) return role;
  }
  return std::nullopt;
}

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at <= line.size()) {
    const size_t space = line.find(' ', at);
    const size_t end = space == std::string_view::npos ? line.size() : space;
    words.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

std::optional<uint64_t> number_of(std::string_view word) {
  if (word.empty() || word.size() > 20) return std::nullopt;
  uint64_t n = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

std::optional<int64_t> signed_of(std::string_view word) {
  const bool negative = word.starts_with('-');
  const std::optional<uint64_t> n = number_of(negative ? word.substr(1) : word);
  if (!n || *n > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return negative ? -static_cast<int64_t>(*n) : static_cast<int64_t>(*n);
}

// A time (a birth time, or when a temporary was planned): "-" for none, else
// seconds, '.' and nine digits of nanoseconds.
std::optional<std::optional<plat::Instant>> birth_of(std::string_view word) {
  if (word == "-") return std::optional<plat::Instant>{};
  const size_t dot = word.find('.');
  if (dot == std::string_view::npos || word.size() - dot - 1 != 9) return std::nullopt;
  const std::optional<int64_t> sec = signed_of(word.substr(0, dot));
  const std::optional<uint64_t> nsec = number_of(word.substr(dot + 1));
  if (!sec || !nsec || *nsec > 999999999) return std::nullopt;
  return plat::Instant{*sec, static_cast<uint32_t>(*nsec)};
}

std::string birth_word(const std::optional<plat::Instant>& birth) {
  if (!birth) return "-";
  char nsec[16];
  std::snprintf(nsec, sizeof nsec, "%09u", static_cast<unsigned>(birth->nsec));
  return std::to_string(birth->sec) + "." + nsec;
}

// A mode in octal.
std::optional<uint32_t> mode_of(std::string_view word) {
  if (word.empty() || word.size() > 7) return std::nullopt;
  uint32_t mode = 0;
  for (char c : word) {
    if (c < '0' || c > '7') return std::nullopt;
    mode = mode * 8 + static_cast<uint32_t>(c - '0');
  }
  return mode;
}

std::string mode_word(uint32_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(mode));
  return text;
}

// A device number of the earlier layout, which wrote stat's st_dev (the C
// library's dev_t, 65024 for 254:0), in this layout's encoding of statx's
// numbers, major << 32 | minor (1090921693184 for 254:0). The two agree only
// for major 0 and minors below 256, as on tmpfs.
uint64_t device_of_earlier(uint64_t st_dev) {
  const auto dev = static_cast<dev_t>(st_dev);
  return (static_cast<uint64_t>(major(dev)) << 32) | minor(dev);
}

// An identity from its words: device and inode, then (in this layout) the
// birth time, then (for the chosen file) size and mode.
std::optional<Identity> identity_from(std::span<const std::string_view> w, bool earlier, bool with_shape) {
  const size_t want = earlier ? 2 : with_shape ? 5 : 3;
  if (w.size() != want) return std::nullopt;
  const std::optional<uint64_t> dev = number_of(w[0]);
  const std::optional<uint64_t> ino = number_of(w[1]);
  if (!dev || !ino) return std::nullopt;
  Identity id{earlier ? device_of_earlier(*dev) : *dev, *ino, std::nullopt, std::nullopt};
  if (earlier) return id;
  const std::optional<std::optional<plat::Instant>> birth = birth_of(w[2]);
  if (!birth) return std::nullopt;
  id.birth = *birth;
  if (!with_shape) return id;
  const std::optional<uint64_t> size = number_of(w[3]);
  const std::optional<uint32_t> mode = mode_of(w[4]);
  if (!size || !mode) return std::nullopt;
  id.shape = Shape{*size, *mode};
  return id;
}

// The words of an identity, appended one by one (GCC 12 warns falsely of an
// overlapping copy when a literal is joined to a temporary string).
std::string identity_words(const Identity& id) {
  std::string words = std::to_string(id.dev);
  for (const std::string& word : {std::to_string(id.ino), birth_word(id.birth)}) {
    words += ' ';
    words += word;
  }
  if (id.shape) {
    for (const std::string& word : {std::to_string(id.shape->size), mode_word(id.shape->mode)}) {
      words += ' ';
      words += word;
    }
  }
  return words;
}

// Applies one line after the header; false when it is not a line of a record.
bool apply(Record& record, const std::vector<std::string_view>& w, bool earlier) {
  if (w[0] == "nolink" && w.size() == 1) {
    record.no_second_name = true;
    return true;
  }
  if (w[0] == "plan" && w.size() == (earlier ? 3u : 4u)) {
    const std::optional<Role> role = role_of(w[1]);
    const std::optional<std::optional<plat::Instant>> at =
        earlier ? std::optional<plat::Instant>{} : birth_of(w[2]);
    std::optional<std::string> host = unescape(w.back());
    if (!role || !at || (!earlier && !*at) || !host) return false;
    for (Temp& temp : record.temps) {
      if (temp.role == *role && !temp.id) temp.taken = true;
    }
    record.temps.push_back({*role, std::move(*host), std::nullopt, false, *at});
    return true;
  }
  if (w[0] == "temp" && w.size() >= 5) {
    const std::optional<Role> role = role_of(w[1]);
    const std::optional<Identity> id =
        identity_from(std::span(w).subspan(2, w.size() - 3), earlier, false);
    std::optional<std::string> host = unescape(w.back());
    if (!role || !id || !host) return false;
    for (Temp& temp : record.temps) {
      if (temp.host == *host && temp.role == *role && !temp.id && !temp.taken) {
        temp.id = id;
        return true;
      }
    }
    return false;  // a temporary is always planned first
  }
  return false;
}

// Creates each missing component of `dir` private to the user. A new
// directory's name is synced in its parent at once: until then a power loss
// may take it, and every record in it, away on a file system that keeps a
// name only once its directory is synced.
plat::Status make_private_dirs(const std::string& dir) {
  for (size_t at = dir.find('/', 1);; at = dir.find('/', at + 1)) {
    const std::string part = at == std::string::npos ? dir : dir.substr(0, at);
    const plat::Status made = plat::make_dir(part, 0700);
    if (made) {
      const size_t slash = part.rfind('/');
      const plat::Status synced = plat::sync_dir(slash == 0 ? "/" : part.substr(0, slash));
      if (!synced) return synced;
    } else if (made.error != EEXIST) {
      return made;
    }
    if (at == std::string::npos) return {};
  }
}

// Opens the journal directory, made first where it is missing, and checks
// that it is the user's own.
plat::Result<plat::Directory> open_own_directory(const std::string& dir) {
  plat::Result<plat::Directory> opened = plat::Directory::open(dir);
  if (!opened && opened.status().error == ENOENT) {
    if (const plat::Status made = make_private_dirs(dir); !made) return made;
    opened = plat::Directory::open(dir);
  }
  if (!opened) return opened.status();
  const plat::Result<plat::EntryStatus> st = opened->status();
  if (!st) return st.status();
  if (const plat::Refusal refusal = refusal_of_directory(*st); refusal != plat::Refusal::none) {
    return plat::refused(plat::FileOp::open, refusal);
  }
  return opened;
}

// Whether `name` is one plain name: not empty, ".", "..", nor with a '/'.
bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Splits an absolute path made of plain names into its directory and name.
std::optional<std::pair<std::string, std::string>> split_plain(const std::string& host) {
  if (!host.starts_with('/')) return std::nullopt;
  const size_t slash = host.rfind('/');
  for (size_t at = 1; at <= slash;) {
    const size_t next = host.find('/', at);
    if (!plain_name(std::string_view(host).substr(at, next - at))) return std::nullopt;
    at = next + 1;
  }
  std::string name = host.substr(slash + 1);
  if (!plain_name(name)) return std::nullopt;
  return std::pair{slash == 0 ? std::string("/") : host.substr(0, slash), std::move(name)};
}

// The directory of an absolute path: where its file's temporaries are made.
std::string directory_of(const std::string& host) {
  const size_t slash = host.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : host.substr(0, slash);
}

// Whether the chosen file and the directory its temporaries are made in
// both lie on a file system held in memory alone; a query that fails says
// no, so that the record is synced.
bool chosen_in_memory_only(const plat::File& chosen, const std::string& host) {
  const plat::Result<bool> file = chosen.in_memory_only();
  const plat::Result<bool> dir = plat::in_memory_only(directory_of(host));
  return file && *file && dir && *dir;
}

std::string random_name() {
  thread_local std::mt19937_64 generator{std::random_device{}()};  // the roads of a group draw at once
  char name[32];
  std::snprintf(name, sizeof name, "%.*s%016llx", static_cast<int>(kRecordPrefix.size()), kRecordPrefix.data(),
                static_cast<unsigned long long>(generator()));
  return name;
}

}  // namespace

Identity identity_of(const plat::EntryStatus& entry, bool with_shape) {
  Identity id{entry.dev, entry.ino, entry.birth, std::nullopt};
  if (with_shape) id.shape = Shape{entry.size, entry.mode};
  return id;
}

bool matches(const Identity& recorded, const plat::EntryStatus& entry) {
  if (!entry.is_regular() || entry.dev != recorded.dev || entry.ino != recorded.ino) return false;
  if (recorded.birth) return entry.birth == recorded.birth;
  if (recorded.shape) return entry.size == recorded.shape->size && entry.mode == recorded.shape->mode;
  return true;  // a record of the earlier layout
}

plat::Refusal refusal_of_directory(const plat::EntryStatus& dir) {
  if (dir.is_link()) return plat::Refusal::link;
  if (!dir.is_directory()) return plat::Refusal::not_directory;
  if (dir.uid != ::geteuid()) return plat::Refusal::other_owner;
  if ((dir.mode & 022) != 0) return plat::Refusal::others_may_write;
  return plat::Refusal::none;
}

plat::Refusal refusal_of_record(const plat::EntryStatus& record) {
  if (record.is_link()) return plat::Refusal::link;
  if (!record.is_regular()) return plat::Refusal::special_file;
  if (record.uid != ::geteuid()) return plat::Refusal::other_owner;
  return plat::Refusal::none;
}

std::optional<Confined> confined(const Record& record) {
  std::optional<std::pair<std::string, std::string>> chosen = split_plain(record.host);
  if (!chosen) return std::nullopt;
  Confined names{chosen->first, chosen->second, {}};
  for (const Temp& temp : record.temps) {
    std::optional<std::pair<std::string, std::string>> split = split_plain(temp.host);
    if (!split || split->first != names.dir) return std::nullopt;
    names.temps.push_back(std::move(split->second));
  }
  return names;
}

bool is_record_id(std::string_view id) {
  return id.size() == 16 && id.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string record_id(std::string_view name) {
  for (std::string_view prefix : {kRecordPrefix, kHeldPrefix}) {
    if (name.starts_with(prefix) && is_record_id(name.substr(prefix.size()))) {
      return std::string(name.substr(prefix.size()));
    }
  }
  return {};
}

std::string directory() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::string(state) + "/quardel";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return {};
  return std::string(home) + "/.local/state/quardel";
}

std::string escape(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b > ' ' && b < 0x7F && b != '%') {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out.empty() ? "%" : out;  // an empty text is the lone '%'
}

std::optional<std::string> unescape(std::string_view word) {
  if (word == "%") return std::string{};
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t k = 0; k < word.size(); ++k) {
    const auto b = static_cast<unsigned char>(word[k]);
    if (b <= ' ' || b >= 0x7F) return std::nullopt;
    if (word[k] != '%') {
      out += word[k];
      continue;
    }
    if (k + 2 >= word.size()) return std::nullopt;
    const int hi = hex(word[k + 1]);
    const int lo = hex(word[k + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    k += 2;
  }
  return out;
}

std::optional<Record> parse(std::string_view text) {
  const size_t cut = text.rfind('\n');
  if (cut == std::string_view::npos) return std::nullopt;
  text = text.substr(0, cut + 1);
  std::vector<std::string_view> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (lines.size() < 4 || (lines[0] != kMagic && lines[0] != kEarlierMagic)) return std::nullopt;
  const bool earlier = lines[0] == kEarlierMagic;
  Record record;
  const std::vector<std::string_view> road = words_of(lines[1]);
  const std::vector<std::string_view> dos = words_of(lines[2]);
  const std::vector<std::string_view> chosen = words_of(lines[3]);
  if (road.size() != 2 || road[0] != "road" || (road[1] != "encrypt" && road[1] != "decode")) {
    return std::nullopt;
  }
  record.encrypting = road[1] == "encrypt";
  if (dos.size() != 2 || dos[0] != "dos" || chosen.size() < 4 || chosen[0] != "chosen") {
    return std::nullopt;
  }
  std::optional<std::string> dos_name = unescape(dos[1]);
  std::optional<Identity> id =
      identity_from(std::span(chosen).subspan(1, chosen.size() - 2), earlier, true);
  std::optional<std::string> host = unescape(chosen.back());
  if (!dos_name || !id || !host) return std::nullopt;
  record.dos = std::move(*dos_name);
  record.chosen = *id;
  record.host = std::move(*host);
  for (size_t k = 4; k < lines.size(); ++k) {
    if (!apply(record, words_of(lines[k]), earlier)) return std::nullopt;
  }
  return record;
}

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

bool torn_at_birth(std::string_view text) { return std::count(text.begin(), text.end(), '\n') < 4; }

plat::Result<Writer> Writer::begin(bool encrypting, std::string_view dos, const std::string& host,
                                   const plat::File& chosen, Syncs syncs) {
  const std::string dir = directory();
  if (dir.empty()) return plat::Status{plat::FileOp::create_dir, ENOENT};
  const plat::Result<plat::EntryStatus> chosen_entry = chosen.entry_status();
  if (!chosen_entry) return chosen_entry.status();
  plat::Result<plat::Directory> journal_dir = open_own_directory(dir);
  if (!journal_dir) return journal_dir.status();
  if (const plat::Status enrolled = syncs.enrol(dir); !enrolled) return enrolled;
  plat::Status taken;
  for (int k = 0; k < kNameTries; ++k) {
    std::string name = random_name();
    plat::Result<plat::File> file = journal_dir->open_file(name, plat::FileMode::create_new);
    if (!file && file.status().error == EEXIST) {
      taken = file.status();
      continue;
    }
    if (!file) return file.status();
    if (const plat::Status locked = file->try_lock(); !locked) {
      (void)journal_dir->remove_file(name);
      return locked;
    }
    std::string path = dir + "/" + name;
    Writer writer(std::move(*journal_dir), std::move(*file), std::move(name), std::move(path),
                  !chosen_in_memory_only(chosen, host), syncs);
    std::string header(kMagic);
    header += "\nroad ";
    header += encrypting ? "encrypt" : "decode";
    header += "\ndos " + escape(dos) + "\nchosen " + identity_words(identity_of(*chosen_entry, true)) + " " +
              escape(host);
    // The header reaches the disk with the first planned temporary, before
    // anything exists that the record must name; only its name is synced
    // now, unless that sync covers the name too.
    plat::Status written = writer.append(header, false);
    if (written && writer.durable_ && !syncs.grouped()) written = writer.dir_.sync();
    if (!written) {
      (void)writer.clear();
      return written;
    }
    return writer;
  }
  return taken;  // every name tried was taken
}

plat::Status Writer::append(const std::string& line, bool sync) {
  const std::string text = line + "\n";
  const plat::Status written =
      file_.write(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  if (!written || !sync || !durable_) return written;
  return syncs_.file(file_);
}

plat::Status Writer::keep_up_with(const plat::Result<bool>& in_memory) {
  if (durable_ || (in_memory && *in_memory)) return {};
  durable_ = true;
  if (!syncs_.grouped()) {
    if (const plat::Status synced = dir_.sync(); !synced) return synced;
  }
  return syncs_.file(file_);
}

namespace {

// The line of a temporary planned now.
std::string plan_line(Role role, const std::string& host) {
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const plat::Instant at{now.tv_sec, static_cast<uint32_t>(now.tv_nsec)};
  std::string line = "plan ";
  line += role_word(role);
  line += ' ';
  line += birth_word(at);
  line += ' ';
  line += escape(host);
  return line;
}

}  // namespace

plat::Status Writer::planned(Role role, const std::string& host) {
  if (const plat::Status kept = keep_up_with(plat::in_memory_only(directory_of(host))); !kept) return kept;
  return append(plan_line(role, host));
}

plat::Status Writer::created(Role role, const std::string& host, const plat::File& file,
                             const std::optional<Plan>& then) {
  const plat::Result<plat::EntryStatus> entry = file.entry_status();
  if (!entry) return entry.status();
  if (const plat::Status kept = keep_up_with(file.in_memory_only()); !kept) return kept;
  if (then) {
    if (const plat::Status kept = keep_up_with(plat::in_memory_only(directory_of(then->host))); !kept) {
      return kept;
    }
  }
  std::string lines = std::string("temp ") + role_word(role) + " " +
                      identity_words(identity_of(*entry, false)) + " " + escape(host);
  if (then) {
    lines += '\n';
    lines += plan_line(then->role, then->host);
  }
  // The original's second name holds the chosen file itself, which recovery
  // knows by the record's header: its line needs no sync of its own.
  return append(lines, role != Role::original || then.has_value());
}

plat::Status Writer::no_second_name() { return append("nolink"); }

plat::Status Writer::clear() {
  if (const plat::Status removed = dir_.remove_file(name_); !removed) return removed;
  file_ = plat::File{};
  return {};
}

}  // namespace replace::journal

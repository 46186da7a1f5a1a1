// The journal's records: a header naming the road and the chosen file, then
// one line per temporary planned and created, and "nolink" when the commit
// goes on without a second name of the original; each appended and synced.
#include "replace/journal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>


namespace replace::journal {

namespace {

constexpr std::string_view kMagic = "quardel-journal 1";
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

std::optional<Identity> identity_from(std::string_view dev, std::string_view ino) {
  const std::optional<uint64_t> d = number_of(dev);
  const std::optional<uint64_t> i = number_of(ino);
  if (!d || !i) return std::nullopt;
  return Identity{*d, *i};
}

std::string identity_words(Identity id) { return std::to_string(id.dev) + " " + std::to_string(id.ino); }

// Applies one line after the header; false when it is not a line of a record.
bool apply(Record& record, const std::vector<std::string_view>& w) {
  if (w[0] == "nolink" && w.size() == 1) {
    record.no_second_name = true;
    return true;
  }
  if (w[0] == "plan" && w.size() == 3) {
    const std::optional<Role> role = role_of(w[1]);
    std::optional<std::string> host = unescape(w[2]);
    if (!role || !host) return false;
    for (Temp& temp : record.temps) {
      if (temp.role == *role && !temp.id) temp.taken = true;
    }
    record.temps.push_back({*role, std::move(*host), std::nullopt, false});
    return true;
  }
  if (w[0] == "temp" && w.size() == 5) {
    const std::optional<Role> role = role_of(w[1]);
    const std::optional<Identity> id = identity_from(w[2], w[3]);
    std::optional<std::string> host = unescape(w[4]);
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
  constexpr plat::FileOp kOp = plat::FileOp::create_dir;
  for (size_t at = dir.find('/', 1);; at = dir.find('/', at + 1)) {
    const std::string part = at == std::string::npos ? dir : dir.substr(0, at);
    if (::mkdir(part.c_str(), 0700) == 0) {
      const size_t slash = part.rfind('/');
      const plat::Status synced = plat::sync_dir(slash == 0 ? "/" : part.substr(0, slash));
      if (!synced) return synced;
    } else if (errno != EEXIST) {
      return {kOp, errno};
    }
    if (at == std::string::npos) break;
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return {kOp, errno};
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return {kOp, ENOTDIR};
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return {kOp, errno};
  return {};
}

// Takes the record's lock, which tells a start meanwhile that it is in use.
plat::Status lock_record(const plat::File& file) {
  if (::flock(file.fd(), LOCK_EX | LOCK_NB) != 0) return {plat::FileOp::lock, errno};
  return {};
}

std::string random_name() {
  static std::mt19937_64 generator{std::random_device{}()};
  char name[32];
  std::snprintf(name, sizeof name, "record-%016llx",
                static_cast<unsigned long long>(generator()));
  return name;
}

}  // namespace

Identity identity_of(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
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
  if (lines.size() < 4 || lines[0] != kMagic) return std::nullopt;
  Record record;
  const std::vector<std::string_view> road = words_of(lines[1]);
  const std::vector<std::string_view> dos = words_of(lines[2]);
  const std::vector<std::string_view> chosen = words_of(lines[3]);
  if (road.size() != 2 || road[0] != "road" || (road[1] != "encrypt" && road[1] != "decode")) {
    return std::nullopt;
  }
  record.encrypting = road[1] == "encrypt";
  if (dos.size() != 2 || dos[0] != "dos" || chosen.size() != 4 || chosen[0] != "chosen") {
    return std::nullopt;
  }
  std::optional<std::string> dos_name = unescape(dos[1]);
  std::optional<Identity> id = identity_from(chosen[1], chosen[2]);
  std::optional<std::string> host = unescape(chosen[3]);
  if (!dos_name || !id || !host) return std::nullopt;
  record.dos = std::move(*dos_name);
  record.chosen = *id;
  record.host = std::move(*host);
  for (size_t k = 4; k < lines.size(); ++k) {
    if (!apply(record, words_of(lines[k]))) return std::nullopt;
  }
  return record;
}

plat::Result<Writer> Writer::begin(bool encrypting, std::string_view dos, const std::string& host,
                                   Identity chosen) {
  const std::string dir = directory();
  if (dir.empty()) return plat::Status{plat::FileOp::create_dir, ENOENT};
  if (const plat::Status made = make_private_dirs(dir); !made) return made;
  plat::Status taken;
  for (int k = 0; k < kNameTries; ++k) {
    std::string path = dir + "/" + random_name();
    plat::Result<plat::File> file = plat::File::open(path, plat::FileMode::create_new);
    if (!file && file.status().error == EEXIST) {
      taken = file.status();
      continue;
    }
    if (!file) return file.status();
    if (const plat::Status locked = lock_record(*file); !locked) {
      (void)plat::remove_file(path);
      return locked;
    }
    Writer writer(std::move(*file), std::move(path), dir);
    std::string header(kMagic);
    header += "\nroad ";
    header += encrypting ? "encrypt" : "decode";
    header += "\ndos " + escape(dos) + "\nchosen " + identity_words(chosen) + " " + escape(host);
    // The header reaches the disk with the first planned temporary, before
    // anything exists that the record must name; only its name is synced now.
    plat::Status written = writer.append(header, false);
    if (written) written = plat::sync_dir(dir);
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
  if (!written || !sync) return written;
  return file_.sync();
}

plat::Status Writer::planned(Role role, const std::string& host) {
  return append(std::string("plan ") + role_word(role) + " " + escape(host));
}

plat::Status Writer::created(Role role, const std::string& host, Identity id) {
  // The original's second name holds the chosen file itself, which recovery
  // knows by the record's header: its line needs no sync of its own.
  return append(std::string("temp ") + role_word(role) + " " + identity_words(id) + " " + escape(host),
                role != Role::original);
}

plat::Status Writer::no_second_name() { return append("nolink"); }

plat::Status Writer::clear() {
  if (const plat::Status removed = plat::remove_file(path_); !removed) return removed;
  file_ = plat::File{};
  return plat::sync_dir(dir_);
}

}  // namespace replace::journal

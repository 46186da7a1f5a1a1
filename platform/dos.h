// The DOS file, directory and drive services over the host file system:
// drive letters, backslash paths of at most 127 characters, 8.3 names (with
// stable NAME~1.EXT aliases for host names that are not), attributes, find
// first/next, per-drive current directories. Drive C: is the host's root and
// its current directory is the process's. A service that fails says why in
// its result: a Status, the step that failed and its error number.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace dos {

inline constexpr int kMaxPath = 127;  // characters of a DOS path

// Attribute bits of a directory entry.
inline constexpr uint8_t kReadOnly = 0x01;
inline constexpr uint8_t kHidden = 0x02;
inline constexpr uint8_t kSystem = 0x04;
inline constexpr uint8_t kVolume = 0x08;
inline constexpr uint8_t kDirectory = 0x10;
inline constexpr uint8_t kArchive = 0x20;

// The step of a DOS service that failed.
enum class Op : uint8_t {
  none,     // nothing failed
  resolve,  // following a DOS path: no such drive or entry, a part that is
            // no 8.3 name or no directory, a path over kMaxPath
  search,   // find first / find next: no (further) entry matches
  select,   // making a drive current
  enter,    // making a directory a drive's current directory
};

// The outcome of a DOS service: Op::none when it worked, else the step that
// failed and its error number (an errno value).
struct [[nodiscard]] Status {
  Op op = Op::none;
  int error = 0;

  [[nodiscard]] bool ok() const { return op == Op::none; }
  explicit operator bool() const { return ok(); }
  bool operator==(const Status&) const = default;
};

// A value, or the failed status that left none (platform/result.h).
template <class T>
using Result = plat::BasicResult<T, Status>;

// The directory search record: the fields DOS keeps, then what the host
// tells beyond them.
struct DirEntry {
  uint8_t attrib = 0;
  uint16_t time = 0;
  uint16_t date = 0;
  uint32_t size = 0;   // low 32 bits of the size, as DOS stores it
  char name[13] = {};  // 8.3 name, zero-terminated
  std::string real_name;   // the host's own name (bytes, usually UTF-8); "." and ".." as such
  uint64_t full_size = 0;  // the whole size of a regular file; 0 for anything else
};

// Find first / find next over one directory. Entries with hidden, system or
// directory attributes are returned only when the mask asks for them;
// volume labels never. A non-root directory yields "." and ".." first, even
// when its contents cannot be read; the other entries follow in byte order of
// their host names. Attributes: a directory 0x10, a regular file 0x20 (plus
// 0x01 when the user cannot write it); anything else (links, devices, FIFOs,
// sockets) is a system entry 0x04 and is never opened or entered; a host name
// beginning with '.' adds hidden 0x02. Names follow platform/dos_names.h.
// Each record also carries the entry's real name and full size.
class DirSearch {
 public:
  // `pattern` is a DOS path whose last part may hold * and ? wildcards
  // ("*.*", "C:\DIR\*.*"). Returns false when nothing matches.
  [[nodiscard]] bool first(std::string_view pattern, uint8_t attrib_mask);
  [[nodiscard]] bool next();
  [[nodiscard]] const DirEntry& entry() const { return entry_; }
  // Why the last first() or next() found nothing: the path's failure, or
  // {Op::search, ENOENT} when no (further) entry matches; ok after a find.
  [[nodiscard]] const Status& status() const { return status_; }

 private:
  std::vector<DirEntry> found_;
  size_t index_ = 0;
  DirEntry entry_;
  Status status_;
};

// Drives: 0 = A, 1 = B, 2 = C ...
[[nodiscard]] int current_drive();
// Selects a drive if it exists; ok when the current drive is now it. Fails
// with Op::select: ENODEV for no such drive, else the error of entering its
// current directory (or its root, tried next).
Status select_drive(int drive);
// The current directory of a drive, without drive and leading backslash
// ("" at the root), each component by its DOS name. `drive` 0 = A as above.
// Empty optional if no such drive. A directory entered from outside (the
// process's start-up directory) may be deeper than kMaxPath allows; it is
// reported in full and the caller cuts it to its buffer.
[[nodiscard]] std::optional<std::string> current_dir(int drive);
// Changes the current directory (of the drive the path names, or of the
// current drive; another drive is not selected by it). Refused for a path
// that does not resolve (as host_path_of), for one whose resulting full path
// ("X:" and the directory) would be over kMaxPath (Op::enter, ENAMETOOLONG),
// and for one that does not lead to a directory (Op::enter, ENOTDIR).
Status change_dir(std::string_view dos_path);

// The host path of an existing entry named by a DOS path (absolute or relative
// to the current drive's current directory), through aliases to real names.
// Fails with Op::resolve: ENOENT (no such entry, or an empty path), ENODEV (no
// such drive), ENAMETOOLONG (over kMaxPath), EINVAL (a part that is no 8.3
// name), ENOTDIR (a directory part that is none).
[[nodiscard]] Result<std::string> host_path_of(std::string_view dos_path);
// The host's own name of the entry a DOS path names, the last part of the
// path host_path_of gives, from the same one resolution ("" at a drive's
// root). Fails as host_path_of.
[[nodiscard]] Result<std::string> real_name_of(std::string_view dos_path);
// The DOS path of a host path inside some drive, or an empty optional.
[[nodiscard]] std::optional<std::string> dos_path_of(const std::string& host_path);

// The drive table. By default C: maps to "/" with the process's current
// directory as its current directory. Tests map drives to temporary
// directories; the first listed becomes current, at its root unless a
// current directory (a host path inside it) is given, and that directory
// becomes the process's current directory (if it cannot be entered, the
// drive starts at its root instead and the result is false).
// map_default_drives goes back to C: alone and returns the process to the
// directory it had before the first map_drives (false if that fails).
struct DriveMapping {
  char letter;              // 'A'-'Z'
  std::string host_root;    // absolute host directory
  std::string current_dir;  // absolute host directory inside host_root, or ""
};
bool map_drives(std::vector<DriveMapping> drives);
bool map_default_drives();

}  // namespace dos

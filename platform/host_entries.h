// The host side of a DOS directory listing: for each DOS name, the entry's
// real name and its full (64-bit) size, which the DOS search record cannot
// carry.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace dos {

struct HostEntry {
  std::string real_name;  // as the host names it (bytes, usually UTF-8)
  uint64_t size = 0;      // of a regular file; 0 for anything else
};

// The entries of the directory that the DOS path `dos_dir` names, keyed by
// their DOS names (the names a DirSearch there reports); nothing when the
// directory cannot be resolved or listed.
[[nodiscard]] std::optional<std::map<std::string, HostEntry>> host_entries(std::string_view dos_dir);

// The real name of the entry that the DOS path names (its last part as the
// host names it), or nothing when the path leads nowhere.
[[nodiscard]] std::optional<std::string> real_name(std::string_view dos_path);

// Whether the DOS name `dos_name` is an alias of `real_name`, rather than the
// real name itself in capitals.
[[nodiscard]] bool is_alias(std::string_view dos_name, std::string_view real_name);

}  // namespace dos

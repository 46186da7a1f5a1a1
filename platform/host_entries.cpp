// Real names and full sizes behind a DOS listing: the host directory read
// once and named by the same rule as the DOS view's own.
#include "platform/host_entries.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "platform/dos.h"
#include "platform/dos_names.h"

namespace dos {
namespace {

// The host names in `dir` without "." and "..", in byte order.
std::optional<std::vector<std::string>> names_in(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

std::string last_part(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<std::map<std::string, HostEntry>> host_entries(std::string_view dos_dir) {
  const auto dir = host_path(dos_dir);
  if (!dir) return std::nullopt;
  const auto names = names_in(*dir);
  if (!names) return std::nullopt;
  const std::vector<std::string> dos_names = assign_dos_names(*names);
  std::map<std::string, HostEntry> entries;
  for (size_t i = 0; i < names->size(); ++i) {
    HostEntry entry{(*names)[i], 0};
    struct stat st {};
    const std::string path = *dir + "/" + entry.real_name;
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      entry.size = static_cast<uint64_t>(st.st_size);
    }
    entries.emplace(dos_names[i], std::move(entry));
  }
  return entries;
}

std::optional<std::string> real_name(std::string_view dos_path) {
  const auto path = host_path(dos_path);
  if (!path) return std::nullopt;
  return last_part(*path);
}

bool is_alias(std::string_view dos_name, std::string_view real_name) {
  return upper_ascii(real_name) != dos_name;
}

}  // namespace dos

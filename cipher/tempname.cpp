// Temporary names by the rules of the roads, and their exclusive creation.
#include "cipher/tempname.h"

#include <cerrno>

#include "cipher/disk.h"
#include "platform/dos.h"

namespace cipher {

std::string compfle_name(std::string_view fname) {
  std::string name(fname.substr(0, fname.find('.')));
  name += ".$$$";
  return name;
}

std::string temp_candidate(std::string_view name, int n) {
  if (n == 0) return std::string(name);
  const size_t dot = name.rfind('.');
  std::string candidate(name.substr(0, dot + 2));  // up to the extension's first character
  const int two_digits = n % 100;
  candidate += static_cast<char>('0' + two_digits / 10);
  candidate += static_cast<char>('0' + two_digits % 10);
  return candidate;
}

std::optional<CreatedTemporary> create_temporary(std::string_view name) {
  for (int n = 0; n < kTempCandidates; ++n) {
    std::string dos_name = temp_candidate(name, n);
    dos::Result<std::string> host = dos::host_path_for_new(dos_name);
    if (!host) {
      errno = host.status().error;  // this function's callers still read errno
      return std::nullopt;
    }
    std::optional<plat::File> file = disk::open(*host, plat::FileMode::create_new);
    if (file) return CreatedTemporary{{std::move(dos_name), std::move(*host)}, std::move(*file)};
    if (errno != EEXIST) return std::nullopt;
  }
  errno = EEXIST;
  return std::nullopt;
}

}  // namespace cipher

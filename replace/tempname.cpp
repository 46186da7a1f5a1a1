// Temporary names by the rules of the roads, and their exclusive creation.
#include "replace/tempname.h"

#include <cerrno>
#include <optional>

namespace replace {

std::string compfle_name(std::string_view name) {
  std::string compfle(name.substr(0, name.find('.')));
  compfle += ".$$$";
  return compfle;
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

namespace {

// The temporary `name` (a file name) beside the chosen file.
Temporary beside(const plat::ChosenFile& chosen, const std::string& name) {
  std::string host = chosen.host_dir;
  if (host != "/") host += '/';
  return {chosen.shown_beside(name), host + name};
}

}  // namespace

Temporary compfle_beside(const plat::ChosenFile& chosen) {
  return beside(chosen, compfle_name(chosen.real_name));
}

Temporary cipher_temp_beside(const plat::ChosenFile& chosen) { return beside(chosen, kCipherTemp); }

namespace {

// Tries the candidates of `name` in turn with `attempt`, which returns the
// status of making the entry (EEXIST when the candidate was taken).
template <typename Attempt>
plat::Result<Temporary> first_free(const Temporary& name, const BeforeCreate& before, Attempt attempt) {
  plat::Status last;
  for (int n = 0; n < kTempCandidates; ++n) {
    Temporary candidate{temp_candidate(name.shown, n), temp_candidate(name.host, n)};
    last = before ? before(candidate) : plat::Status{};
    if (last) last = attempt(candidate.host);
    if (last) return candidate;
    if (last.error != EEXIST) return last;
  }
  return last;  // every candidate was taken
}

}  // namespace

plat::Result<CreatedTemporary> create_temporary(const Temporary& name, const BeforeCreate& before) {
  std::optional<plat::File> file;
  plat::Result<Temporary> names = first_free(name, before, [&](const std::string& host) {
    plat::Result<plat::File> opened = plat::File::open(host, plat::FileMode::create_new);
    if (!opened) return opened.status();
    file = std::move(*opened);
    return plat::Status{};
  });
  if (!names) return names.status();
  return CreatedTemporary{std::move(*names), std::move(*file)};
}

plat::Result<Temporary> create_link(const Temporary& name, const plat::File& file, const std::string& from,
                                    const BeforeCreate& before) {
  return first_free(name, before, [&](const std::string& host) { return plat::link_file(file, from, host); });
}

}  // namespace replace

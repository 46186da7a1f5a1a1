// Temporary names by the rules of the roads, and their exclusive creation.
#include "replace/tempname.h"

#include <cerrno>
#include <optional>

#include "platform/dos.h"

namespace replace {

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

std::string dos_dir_of(std::string_view fname) {
  const size_t cut = fname.find_last_of("\\:");
  return cut == std::string_view::npos ? std::string{} : std::string(fname.substr(0, cut + 1));
}

std::string compfle_beside(std::string_view fname) {
  std::string by_rule = compfle_name(fname);
  const std::string dir = dos_dir_of(fname);
  if (dos_dir_of(by_rule) == dir) return by_rule;
  return dir + compfle_name(fname.substr(dir.size()));
}

std::string cipher_temp_beside(std::string_view fname) { return dos_dir_of(fname) + kCipherTemp; }

namespace {

// A host path or a name for texts up to and with its last '/'; "" without one.
std::string_view host_dir_of(std::string_view path) {
  const size_t cut = path.rfind('/');
  return cut == std::string_view::npos ? std::string_view{} : path.substr(0, cut + 1);
}

// The temporary `name` (a file name) beside the host-named `chosen`.
Temporary beside_host(const Temporary& chosen, std::string_view name) {
  return {std::string(host_dir_of(chosen.dos)) += name, std::string(host_dir_of(chosen.host)) += name};
}

}  // namespace

Temporary compfle_beside(const Temporary& chosen) {
  const std::string_view host = chosen.host;
  return beside_host(chosen, compfle_name(host.substr(host_dir_of(host).size())));
}

Temporary cipher_temp_beside(const Temporary& chosen) { return beside_host(chosen, kCipherTemp); }

namespace {

// Tries the candidates that `nth` gives (a failure when the nth name cannot
// be had) in turn with `attempt`, which returns the status of making the
// entry (EEXIST when the candidate was taken).
template <typename Nth, typename Attempt>
plat::Result<Temporary> first_free(Nth nth, const BeforeCreate& before, Attempt attempt) {
  plat::Status last;
  for (int n = 0; n < kTempCandidates; ++n) {
    plat::Result<Temporary> candidate = nth(n);
    if (!candidate) return candidate;
    if (before) {
      if (const plat::Status allowed = before(*candidate); !allowed) return allowed;
    }
    last = attempt(candidate->host);
    if (last) return candidate;
    if (last.error != EEXIST) return last;
  }
  return last;  // every candidate was taken
}

// The nth candidate of a DOS name, its host path resolved through the DOS
// view; a name that cannot be resolved fails as the creation `op`.
auto dos_candidates(std::string_view name, plat::FileOp op) {
  return [name, op](int n) -> plat::Result<Temporary> {
    std::string dos_name = temp_candidate(name, n);
    dos::Result<std::string> host = dos::host_path_for_new(dos_name);
    if (!host) return plat::Status{op, host.status().error};
    return Temporary{std::move(dos_name), std::move(*host)};
  };
}

// The nth candidate of a name given in both forms.
auto both_candidates(const Temporary& name) {
  return [&name](int n) -> plat::Result<Temporary> {
    return Temporary{temp_candidate(name.dos, n), temp_candidate(name.host, n)};
  };
}

template <typename Nth>
plat::Result<CreatedTemporary> create_first_free(Nth nth, const BeforeCreate& before) {
  std::optional<plat::File> file;
  plat::Result<Temporary> names = first_free(nth, before, [&](const std::string& host) {
    plat::Result<plat::File> opened = plat::File::open(host, plat::FileMode::create_new);
    if (!opened) return opened.status();
    file = std::move(*opened);
    return plat::Status{};
  });
  if (!names) return names.status();
  return CreatedTemporary{std::move(*names), std::move(*file)};
}

template <typename Nth>
plat::Result<Temporary> link_first_free(Nth nth, const plat::File& file, const std::string& from,
                                        const BeforeCreate& before) {
  return first_free(nth, before,
                    [&](const std::string& host) { return plat::link_file(file, from, host); });
}

}  // namespace

plat::Result<CreatedTemporary> create_temporary(std::string_view name, const BeforeCreate& before) {
  return create_first_free(dos_candidates(name, plat::FileOp::open), before);
}

plat::Result<Temporary> create_link(std::string_view name, const plat::File& file,
                                    const std::string& from, const BeforeCreate& before) {
  return link_first_free(dos_candidates(name, plat::FileOp::link), file, from, before);
}

plat::Result<CreatedTemporary> create_temporary(const Temporary& name, const BeforeCreate& before) {
  return create_first_free(both_candidates(name), before);
}

plat::Result<Temporary> create_link(const Temporary& name, const plat::File& file,
                                    const std::string& from, const BeforeCreate& before) {
  return link_first_free(both_candidates(name), file, from, before);
}

}  // namespace replace

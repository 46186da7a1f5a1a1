// Temporary names by the rules of the roads, and their exclusive creation.
#include "replace/tempname.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>

namespace replace {

namespace {

// The ".$$$" every compfle name ends in.
constexpr std::string_view kCompfleExtension = ".$$$";
// A shortened base's mark: '~' and eight hex digits of the whole name's hash.
constexpr size_t kMarkLen = 9;

// FNV-1a over the bytes of `text`: the same name gives the same mark, and
// names that share their first 242 bytes get different ones but by chance.
uint32_t name_hash(std::string_view text) {
  uint32_t hash = 2166136261u;
  for (char c : text) hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
  return hash;
}

// How many bytes of `text` lie before its byte `limit`, cut back to the
// start of a UTF-8 character so that no character is split.
size_t character_cut(std::string_view text, size_t limit) {
  while (limit > 0 && (static_cast<uint8_t>(text[limit]) & 0xC0) == 0x80) --limit;
  return limit;
}

}  // namespace

std::string compfle_name(std::string_view name) {
  std::string compfle(name.substr(0, name.find('.')));
  if (compfle.size() + kCompfleExtension.size() > kNameMax) {
    // Too long for a name beside the chosen one: its start, and a mark that
    // keeps names sharing that start apart, as a DOS alias does.
    compfle.resize(character_cut(compfle, kNameMax - kCompfleExtension.size() - kMarkLen));
    char mark[kMarkLen + 1];
    std::snprintf(mark, sizeof mark, "~%08x", static_cast<unsigned>(name_hash(name)));
    compfle += mark;
  }
  compfle += kCompfleExtension;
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

int spread_candidate(std::string_view real_name) {
  return static_cast<int>(name_hash(real_name) % kTempCandidates);
}

Temporary compfle_beside(const plat::ChosenFile& chosen) {
  return beside(chosen, compfle_name(chosen.real_name));
}

Temporary cipher_temp_beside(const plat::ChosenFile& chosen) { return beside(chosen, kCipherTemp); }

namespace {

// Tries the candidates of `name` in turn with `attempt`, which returns the
// status of making the entry (EEXIST when the candidate was taken).
template <typename Attempt>
plat::Result<Temporary> first_free(const Temporary& name, const BeforeCreate& before, int first,
                                   Attempt attempt) {
  plat::Status last;
  for (int k = 0; k < kTempCandidates; ++k) {
    const int n = (first + k) % kTempCandidates;
    Temporary candidate{temp_candidate(name.shown, n), temp_candidate(name.host, n)};
    last = before ? before(candidate) : plat::Status{};
    if (last) last = attempt(candidate.host);
    if (last) return candidate;
    if (last.error != EEXIST) return last;
  }
  return last;  // every candidate was taken
}

}  // namespace

plat::Result<CreatedTemporary> create_temporary(const Temporary& name, const BeforeCreate& before, int first) {
  std::optional<plat::File> file;
  plat::Result<Temporary> names = first_free(name, before, first, [&](const std::string& host) {
    plat::Result<plat::File> opened = plat::File::open(host, plat::FileMode::create_new);
    if (!opened) return opened.status();
    file = std::move(*opened);
    return plat::Status{};
  });
  if (!names) return names.status();
  return CreatedTemporary{std::move(*names), std::move(*file)};
}

plat::Result<Temporary> create_link(const Temporary& name, const plat::File& file, const std::string& from,
                                    const BeforeCreate& before, int first) {
  return first_free(name, before, first, [&](const std::string& host) { return plat::link_file(file, from, host); });
}

}  // namespace replace

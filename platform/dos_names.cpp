// 8.3 names: validity, the stable aliases of one directory's host names, and
// DOS wildcard matching over the 11-character name and extension fields.
#include "platform/dos_names.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

namespace dos {

namespace {

constexpr size_t kBaseLen = 8;
constexpr size_t kExtLen = 3;

bool is_dos_char(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  constexpr std::string_view kPunctuation = "!#$%&'()-@^_`{}~";
  return kPunctuation.find(c) != std::string_view::npos;
}

bool all_dos_chars(std::string_view part) { return std::all_of(part.begin(), part.end(), is_dos_char); }

char upper_char(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The alias characters of one part of a host name: capitals kept, blanks and
// dots dropped, every other invalid character (a whole UTF-8 sequence counts
// as one) replaced by '_'.
std::string alias_chars(std::string_view part) {
  std::string out;
  for (const char c : part) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == ' ' || c == '.' || (byte & 0xC0) == 0x80) continue;
    out += is_dos_char(c) ? upper_char(c) : '_';
  }
  return out;
}

struct AliasParts {
  std::string base;
  std::string ext;
  std::string hash;  // two hex digits of the whole real name
};

// Two hex digits from the real name's own bytes. They make an alias depend
// on the name alone, not on which other names share its first letters, so an
// alias stays put while other files come and go in the same directory.
std::string name_hash_digits(std::string_view real) {
  uint32_t h = 2166136261u;
  for (const char c : real) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  constexpr std::string_view kHex = "0123456789ABCDEF";
  const uint32_t folded = (h ^ (h >> 8) ^ (h >> 16) ^ (h >> 24)) & 0xFF;
  return {kHex[folded >> 4], kHex[folded & 0xF]};
}

// The base, extension and hash digits an alias is made of: leading dots are
// no extension's dot, the extension follows the last dot of the rest.
AliasParts alias_parts(std::string_view real) {
  const size_t start = real.find_first_not_of('.');
  const std::string_view rest = start == std::string_view::npos ? "" : real.substr(start);
  const size_t dot = rest.rfind('.');
  if (dot == std::string_view::npos) return {alias_chars(rest), "", name_hash_digits(real)};
  return {alias_chars(rest.substr(0, dot)), alias_chars(rest.substr(dot + 1)).substr(0, kExtLen),
          name_hash_digits(real)};
}

// The alias number n: up to 4 base characters (fewer as n grows longer), the
// hash digits, ~n and the extension.
std::string make_alias(const AliasParts& parts, uint64_t n) {
  constexpr size_t kPrefixLen = 4;
  const std::string number = std::to_string(n);
  const size_t tail = parts.hash.size() + 1 + number.size();
  std::string alias(std::string_view(parts.base).substr(0, std::min(kPrefixLen, kBaseLen - tail)));
  alias += parts.hash;
  alias += '~';
  alias += number;
  if (!parts.ext.empty()) {
    alias += '.';
    alias += parts.ext;
  }
  return alias;
}

// The indices of `names` in byte order of the names.
std::vector<size_t> byte_order(const std::vector<std::string>& names) {
  std::vector<size_t> order(names.size());
  std::iota(order.begin(), order.end(), size_t{0});
  if (!std::is_sorted(names.begin(), names.end())) {
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return names[a] < names[b]; });
  }
  return order;
}

// The numbers of one directory's aliases, handed out lowest first. The
// candidates of a name with the same count of digits share their first
// letters, hash digits and extension, so they are those of every name whose
// first candidate of that length is the same: the numbers such names tried
// and found taken stay taken, and the next name of the kind starts where the
// last one stopped. Each number of each kind is thus tried once, and the
// aliases of a directory cost time in proportion to its names.
class AliasNumbers {
 public:
  explicit AliasNumbers(size_t names) {
    taken_.reserve(2 * names);
    next_.reserve(names);
  }

  // Takes a name that an alias must not be (a valid 8.3 name in capitals);
  // false when it is taken already.
  bool take(std::string name) { return taken_.insert(std::move(name)).second; }

  // The lowest-numbered candidate of `parts` that is not taken, taken now.
  std::string lowest_free(const AliasParts& parts) {
    for (uint64_t first = 1;; first *= 10) {
      uint64_t& n = next_.try_emplace(make_alias(parts, first), first).first->second;
      for (; n < first * 10; ++n) {
        std::string alias = make_alias(parts, n);
        if (taken_.insert(alias).second) {
          ++n;
          return alias;
        }
      }
    }
  }

 private:
  std::unordered_set<std::string> taken_;
  // For each kind of candidate (named by its first one), the lowest number
  // not yet found taken.
  std::unordered_map<std::string, uint64_t> next_;
};

// The 11-character name and extension fields of a name or pattern, with '*'
// spread as '?' over the rest of its field and blanks filling the rest.
std::array<char, kBaseLen + kExtLen> fields(std::string_view text) {
  std::array<char, kBaseLen + kExtLen> out{};
  out.fill(' ');
  if (text == "." || text == "..") {
    std::copy(text.begin(), text.end(), out.begin());
    return out;
  }
  const size_t dot = text.find('.');
  const auto fill = [&out](std::string_view part, size_t from, size_t len) {
    for (size_t i = 0; i < len && i < part.size(); ++i) {
      if (part[i] == '*') {
        std::fill(out.begin() + static_cast<long>(from + i), out.begin() + static_cast<long>(from + len), '?');
        return;
      }
      out[from + i] = upper_char(part[i]);
    }
  };
  fill(text.substr(0, dot), 0, kBaseLen);
  if (dot != std::string_view::npos) fill(text.substr(dot + 1), kBaseLen, kExtLen);
  return out;
}

}  // namespace

bool is_83_name(std::string_view name) {
  const size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  if (base.empty() || base.size() > kBaseLen || !all_dos_chars(base)) return false;
  if (dot == std::string_view::npos) return true;
  const std::string_view ext = name.substr(dot + 1);
  return !ext.empty() && ext.size() <= kExtLen && all_dos_chars(ext);
}

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upper_char(c);
  return out;
}

bool is_alias(std::string_view dos_name, std::string_view real_name) {
  return upper_ascii(real_name) != dos_name;
}

std::string alias_candidate(std::string_view real, uint64_t n) { return make_alias(alias_parts(real), n); }

std::vector<std::string> assign_dos_names(const std::vector<std::string>& real_names) {
  const std::vector<size_t> order = byte_order(real_names);
  std::vector<std::string> dos_names(real_names.size());
  AliasNumbers numbers(real_names.size());
  for (const size_t i : order) {
    if (!is_83_name(real_names[i])) continue;
    std::string upper = upper_ascii(real_names[i]);
    if (numbers.take(upper)) dos_names[i] = std::move(upper);
  }
  for (const size_t i : order) {
    if (dos_names[i].empty()) dos_names[i] = numbers.lowest_free(alias_parts(real_names[i]));
  }
  return dos_names;
}

bool matches_pattern(std::string_view pattern, std::string_view name) {
  const auto want = fields(pattern);
  const auto have = fields(name);
  for (size_t i = 0; i < want.size(); ++i) {
    if (want[i] != '?' && want[i] != have[i]) return false;
  }
  return true;
}

}  // namespace dos

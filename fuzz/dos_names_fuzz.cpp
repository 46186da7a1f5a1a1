// Fuzz target: arbitrary host names of one directory through the 8.3 naming.
// Every entry must get a valid 8.3 name, no two the same, whatever the order,
// and each alias must be the lowest candidate of its name that no name before
// it in byte order has.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "platform/dos_names.h"

namespace {

// Aborts unless `names` (parallel to the sorted `reals`) keep each valid 8.3
// name that is the first of its spelling in capitals, and give every other
// name its lowest free candidate, in byte order.
void check_lowest_free(const std::vector<std::string>& reals, const std::vector<std::string>& names) {
  std::set<std::string> taken;
  std::vector<bool> kept(reals.size(), false);
  for (size_t i = 0; i < reals.size(); ++i) {
    if (!dos::is_83_name(reals[i])) continue;
    kept[i] = taken.insert(dos::upper_ascii(reals[i])).second;
    if (kept[i] != (names[i] == dos::upper_ascii(reals[i]))) std::abort();
  }
  for (size_t i = 0; i < reals.size(); ++i) {
    if (kept[i]) continue;
    uint64_t n = 1;
    while (taken.count(dos::alias_candidate(reals[i], n)) != 0) ++n;
    if (names[i] != dos::alias_candidate(reals[i], n)) std::abort();
    taken.insert(names[i]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Names are separated by '/', which no host name contains; empty names and
  // duplicates cannot occur in a directory either.
  std::set<std::string> unique;
  std::string name;
  for (size_t i = 0; i <= size; ++i) {
    if (i == size || data[i] == '/' || data[i] == 0) {
      if (!name.empty() && name != "." && name != "..") unique.insert(name);
      name.clear();
    } else {
      name += static_cast<char>(data[i]);
    }
  }
  std::vector<std::string> reals(unique.begin(), unique.end());
  const auto names = dos::assign_dos_names(reals);
  std::set<std::string> seen;
  for (const auto& n : names) {
    if (!dos::is_83_name(n) || !seen.insert(n).second) std::abort();
  }
  check_lowest_free(reals, names);
  std::reverse(reals.begin(), reals.end());
  auto reversed = dos::assign_dos_names(reals);
  std::reverse(reversed.begin(), reversed.end());
  if (reversed != names) std::abort();
  return 0;
}

// Fuzz target: arbitrary host names of one directory through the 8.3 naming.
// Every entry must get a valid 8.3 name, no two the same, whatever the order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "platform/dos_names.h"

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
  std::reverse(reals.begin(), reals.end());
  auto reversed = dos::assign_dos_names(reals);
  std::reverse(reversed.begin(), reversed.end());
  if (reversed != names) std::abort();
  return 0;
}

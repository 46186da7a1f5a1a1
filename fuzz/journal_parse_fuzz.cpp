// libFuzzer target: the journal record parser, on any bytes a record file
// could hold after a crash or damage, in either layout; a record it accepts
// must be whole, and the names recovery may act on one for each temporary.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "replace/journal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto record = replace::journal::parse(text);
  if (record) {
    for (const auto& temp : record->temps) {
      if (temp.taken && temp.id) __builtin_trap();  // a created temporary is never a taken name
    }
    const auto names = replace::journal::confined(*record);
    if (names && names->temps.size() != record->temps.size()) __builtin_trap();
  }
  return 0;
}

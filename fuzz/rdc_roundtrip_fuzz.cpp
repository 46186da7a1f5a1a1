// Fuzzes compress-then-expand: every block expands to exactly its input and
// never grows, with one hash table reused across all inputs, as in a run of
// the program.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compress/rdc.h"

namespace {
constexpr unsigned kBlock = 16384;
constexpr unsigned kTableLen = 4096;

compress::HashEntry* shared_table() {
  static compress::HashEntry table[kTableLen];
  static const bool emptied = [] {
    for (compress::HashEntry& e : table) e = compress::kNoPosition;
    return true;
  }();
  (void)emptied;
  return table;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto len = static_cast<unsigned>(size < kBlock ? size : kBlock);
  // Exactly inbuff_len bytes: a write beyond them is caught by the sanitizer.
  std::vector<uint8_t> compressed(len);
  const int r = compress::rdc_compress(data, len, compressed.data(), shared_table(), kTableLen);
  const int whole = static_cast<int>(len);
  const bool well_formed = len == 0 ? r == 0 : (r == -whole || (r > 0 && r <= whole));
  if (!well_formed) std::abort();
  if (len == 0) return 0;
  if (r < 0) {
    if (std::memcmp(compressed.data(), data, len) != 0) std::abort();
    return 0;
  }
  std::vector<uint8_t> expanded(len);
  if (compress::rdc_decompress(compressed.data(), static_cast<unsigned>(r), expanded.data(), len) !=
      static_cast<int>(len))
    std::abort();
  if (std::memcmp(expanded.data(), data, len) != 0) std::abort();
  return 0;
}

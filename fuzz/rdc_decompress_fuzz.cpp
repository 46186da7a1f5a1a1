// Fuzzes the block decoder with arbitrary blocks: it must stay inside its
// buffers, report damage as -1, and expand the same bytes whatever room it
// is given beyond what the block needs.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compress/rdc.h"

namespace {
constexpr unsigned kCap = 16384;
uint8_t roomy[kCap];
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kCap) return 0;
  const auto len = static_cast<unsigned>(size);
  const int r = compress::rdc_decompress(data, len, roomy, kCap);
  if (r < -1 || r > static_cast<int>(kCap)) std::abort();
  if (r < 0) return 0;
  // Exactly as much room as the expansion: same result and bytes.
  std::vector<uint8_t> exact(static_cast<size_t>(r));
  if (compress::rdc_decompress(data, len, exact.data(), static_cast<unsigned>(r)) != r) std::abort();
  if (r != 0 && std::memcmp(exact.data(), roomy, exact.size()) != 0) std::abort();
  // One byte less room must be reported as damage.
  if (r > 0 && compress::rdc_decompress(data, len, exact.data(), static_cast<unsigned>(r - 1)) != -1)
    std::abort();
  return 0;
}

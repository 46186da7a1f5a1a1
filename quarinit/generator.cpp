// The initializer's pseudo-random generator: a SplitMix64 sequence whose
// whole state is the seed, so equal seeds give equal runs of draws.
#include "quarinit/generator.h"

#include "platform/process.h"

namespace quarinit {

namespace {
uint64_t state = 0;
}  // namespace

void seed(uint16_t value) { state = value; }

int draw() {
  state += 0x9E3779B97F4A7C15ULL;
  uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  return static_cast<int>(z >> 49);  // the top 15 bits
}

void randomize() { seed(static_cast<uint16_t>(plat::calendar_seconds() & 0xFFFF)); }

int random(int n) {
  // The product wraps as 32-bit signed arithmetic would, without overflowing.
  const auto product = static_cast<int32_t>(static_cast<int64_t>(draw()) * n);
  return product / 32768;
}

}  // namespace quarinit

// The initializer's pseudo-random generator: a 16-bit seed replaces its whole
// state, each draw yields 0-32767; randomize() and random(n) on top of it.
#pragma once

#include <cstdint>

namespace quarinit {

// Replaces the generator's whole state with one derived from `seed` alone.
void seed(uint16_t seed);
// The next draw, 0-32767.
[[nodiscard]] int draw();

// Reseeds with the low 16 bits of the calendar time in whole seconds.
void randomize();
// (r * n) / 32768 for the next draw r, in 32-bit signed arithmetic with the
// quotient truncated; n = 32767 gives 0-32766.
[[nodiscard]] int random(int n);

}  // namespace quarinit

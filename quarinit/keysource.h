// Where the key block's words come from: the kernel's random source, read
// whole, and the words of 1 to 32767 drawn uniformly from its bytes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace quarinit {

// Fills `out` with random bytes; returns false if it cannot.
using RandomSource = std::function<bool(std::span<uint8_t> out)>;

// A getrandom(2)-like call: up to `len` bytes into `buf`, returns how many or
// -1 with errno set.
using RandomRead = std::function<ssize_t(void* buf, size_t len)>;

// Fills `out` by calling `read` until every byte has come, taking short
// reads and EINTR in stride; false on any other error or a read of 0 bytes.
[[nodiscard]] bool fill_all(std::span<uint8_t> out, const RandomRead& read);

// The kernel's random source: getrandom(2) with no flags, read whole.
[[nodiscard]] bool kernel_random(std::span<uint8_t> out);

// Fills `field` (an even number of bytes) with key words, low byte first,
// each uniform over 1-32767: two bytes from `source`, the high byte's top bit
// masked off, and a word of 0 drawn again. Returns false, with `field`
// wiped, when the source fails.
[[nodiscard]] bool draw_key_words(std::span<uint8_t> field, const RandomSource& source);

}  // namespace quarinit

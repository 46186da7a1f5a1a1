// The key block's random words: getrandom(2) read whole, each word masked to
// 15 bits and a word of 0 drawn again, so every value 1-32767 is as likely.
#include "quarinit/keysource.h"

#include <string.h>  // explicit_bzero
#include <sys/random.h>

#include <cerrno>

namespace quarinit {

namespace {

constexpr uint8_t kHighByteMask = 0x7F;

// Masks the word at `field[at]`, `field[at + 1]`; true when it is not 0.
bool keep_word(std::span<uint8_t> field, size_t at) {
  field[at + 1] &= kHighByteMask;
  return field[at] != 0 || field[at + 1] != 0;
}

}  // namespace

bool fill_all(std::span<uint8_t> out, const RandomRead& read) {
  size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t got = read(out.data() + filled, out.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    filled += static_cast<size_t>(got);
  }
  return true;
}

bool kernel_random(std::span<uint8_t> out) {
  return fill_all(out, [](void* buf, size_t len) { return getrandom(buf, len, 0); });
}

bool draw_key_words(std::span<uint8_t> field, const RandomSource& source) {
  bool drawn = source(field);
  for (size_t at = 0; drawn && at + 1 < field.size(); at += 2) {
    while (drawn && !keep_word(field, at)) drawn = source(field.subspan(at, 2));
  }
  if (!drawn) explicit_bzero(field.data(), field.size());
  return drawn;
}

}  // namespace quarinit

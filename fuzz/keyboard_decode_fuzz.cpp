// Fuzz target: arbitrary terminal input through the keyboard decoder, in
// UTF-8 or (when the input's first byte is odd) a single-byte character set.
// Every input must decode without a fault, and a timeout must always leave
// the decoder ready for the next key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/keyboard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plat::KeyDecoder decoder;
  if (size > 0 && (data[0] & 1) != 0) {
    plat::Charset latin1{false, {}};
    for (int b = 0xA0; b < 256; ++b) latin1.single_byte[static_cast<size_t>(b)] = static_cast<char32_t>(b);
    decoder.use_charset(latin1);
  }
  // A 0xFF byte in the input stands for the escape timeout passing there.
  size_t start = 0;
  for (size_t i = 0; i <= size; ++i) {
    if (i == size || data[i] == 0xFF) {
      decoder.feed(std::span<const uint8_t>(data + start, i - start));
      if (i < size) decoder.timeout();
      start = i + 1;
    }
    while (decoder.next_key()) {
    }
  }
  decoder.timeout();
  while (decoder.next_key()) {
  }
  if (decoder.pending()) std::abort();
  // The decoder is usable afterwards: a plain letter comes out as itself.
  decoder.feed(static_cast<uint8_t>('a'));
  const auto key = decoder.next_key();
  if (!key || *key != 0x1E61) std::abort();
  return 0;
}

// Fuzz target: an arbitrary line as the code a script gives, in UTF-8 or
// (when the input's first byte is odd) a single-byte character set. Every
// line must be taken or refused without a fault: a taken code is five bytes
// the code entry takes as characters and a zero; a refused one leaves zeros.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "quardel/code_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plat::Charset charset;
  if (size > 0 && (data[0] & 1) != 0) {
    charset.utf8 = false;
    for (int b = 0xA0; b < 256; ++b) charset.single_byte[static_cast<size_t>(b)] = static_cast<char32_t>(b);
  }
  std::array<unsigned char, 6> code{};
  const quardel::CodeProblem problem =
      quardel::code_from_typed(std::span<const uint8_t>(data, size), charset, code);
  if (problem != quardel::CodeProblem::none) {
    for (unsigned char c : code) {
      if (c != 0) std::abort();
    }
    return 0;
  }
  for (size_t k = 0; k < 5; ++k) {
    if (code[k] == 0 || code[k] == 8 || code[k] == 13 || code[k] == 27) std::abort();
  }
  if (code[5] != 0) std::abort();
  return 0;
}

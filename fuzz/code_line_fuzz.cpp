// Fuzz target: an arbitrary line as the code a script gives, in UTF-8 or
// (when the input's first byte is odd) a single-byte character set. Every
// line must be taken or refused without a fault: a taken code is five bytes
// the code entry takes as characters and a zero; a refused one leaves zeros.
// The same bytes read from a descriptor (--code-fd) must give what their
// first line gives: its CR before the line end dropped, and a line longer
// than the reader keeps refused.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "quardel/code.h"
#include "quardel/code_input.h"

namespace {

void check_taken_or_zeros(quardel::CodeProblem problem, const std::array<unsigned char, 6>& code) {
  if (problem != quardel::CodeProblem::none) {
    for (unsigned char c : code) {
      if (c != 0) std::abort();
    }
    return;
  }
  for (size_t k = 0; k < 5; ++k) {
    if (code[k] == 0 || code[k] == 8 || code[k] == 13 || code[k] == 27) std::abort();
  }
  if (code[5] != 0) std::abort();
}

// The first line of `data` as the descriptor reader takes it.
std::span<const uint8_t> first_line(std::span<const uint8_t> data) {
  const auto end = std::find(data.begin(), data.end(), '\n');
  std::span<const uint8_t> line = data.first(static_cast<size_t>(end - data.begin()));
  if (end != data.end() && !line.empty() && line.back() == '\r') line = line.first(line.size() - 1);
  return line;
}

// Reads the code from a descriptor holding `data` and compares it with what
// the first line gives.
void read_from_descriptor(std::span<const uint8_t> data) {
  const int fd = ::memfd_create("code", 0);
  if (fd < 0) return;
  if (::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()) || ::lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    return;
  }
  std::array<unsigned char, 6> code{};
  const std::string problem = quardel::read_code(fd, false, code);
  ::close(fd);
  const std::span<const uint8_t> line = first_line(data);
  std::array<unsigned char, 6> expected{};
  const quardel::CodeProblem own = quardel::code_from_typed(line, plat::locale_charset(), expected);
  check_taken_or_zeros(problem.empty() ? quardel::CodeProblem::none : quardel::CodeProblem::wrong_length, code);
  const bool empty_input = data.empty();
  const bool too_long = line.size() > 256;
  if (problem.empty() != (own == quardel::CodeProblem::none && !empty_input && !too_long)) std::abort();
  if (problem.empty() && code != expected) std::abort();
}

// A taken code in a TypedCode: deriving the key text keeps the code itself,
// for the format that takes it, and the text is the key number's digits.
void derive_keeps_the_code(const std::array<unsigned char, quardel::kCodeBufferSize>& taken) {
  quardel::TypedCode code;
  std::copy(taken.begin(), taken.end(), code.typed().begin());
  code.derive_key();
  if (!std::equal(code.code().begin(), code.code().end(), taken.begin())) std::abort();
  const cipher::KeyText text = code.key_text();
  if (text[0] < '0' || text[0] > '9') std::abort();
  code.wipe();
  for (const uint8_t b : code.code()) {
    if (b != 0) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plat::Charset charset;
  if (size > 0 && (data[0] & 1) != 0) {
    charset.utf8 = false;
    for (int b = 0xA0; b < 256; ++b) charset.single_byte[static_cast<size_t>(b)] = static_cast<char32_t>(b);
  }
  std::array<unsigned char, quardel::kCodeBufferSize> code{};
  const quardel::CodeProblem problem =
      quardel::code_from_typed(std::span<const uint8_t>(data, size), charset, code);
  check_taken_or_zeros(problem, code);
  if (problem == quardel::CodeProblem::none) derive_keeps_the_code(code);
  read_from_descriptor(std::span<const uint8_t>(data, size));
  return 0;
}

// Fuzzes the decoder of either format, cipher::EitherDecoder, on a file read
// from memory: the probe of its first bytes replayed to the decoder of the
// format they name, the verdict on the header, then the plain bytes. Under
// the formula key block, with the compatible key text "39517" and the modern
// code "9Qx#e", so that the seeds of cipher_decode_fuzz and
// modern_decode_fuzz serve here too. The verdict and the bytes written must
// be what that format's own decoder gives for the same file; the format
// found must be the one the first bytes name; a refused header writes
// nothing, and an expand after it writes nothing and says damaged. The
// blocks are expanded in the calling thread and by two workers, alike. The
// modern seeds' least Argon2id limits are read through the tests' limits
// hook, as in modern_decode_fuzz.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "cipher/either_file.h"
#include "tests/support/low_limits.h"
#include "tests/support/memory_stream.h"
#include "tests/support/test_keys.h"

namespace {

const test_support::TestKeys& keys() {
  static const test_support::LowLimits least_limits_read;
  static const test_support::TestKeys formula = test_support::formula_keys();
  return formula;
}

constexpr std::array<uint8_t, cipher::kKeyTextSize> kOffptr = {'3', '9', '5', '1', '7', 0};
constexpr std::array<uint8_t, cipher::kCodeLen> kCode = {'9', 'Q', 'x', '#', 'e'};

// What reading a file gave: the verdict (the header's, or the expansion's
// after a header that gave ok) and the bytes written.
struct Decoded {
  cipher::DecodeResult result;
  test_support::MemorySink plain;
};

// The file through the format's own decoder, as the roads took it before
// either could be read.
cipher::DecodeResult by_own_decoder(std::span<const uint8_t> file, cipher::FileFormat format,
                                    const cipher::KeyMaterial& key, compress::ExpandPipeline& codec,
                                    test_support::MemorySink& plain) {
  test_support::MemorySource in(file);
  switch (format) {
    case cipher::FileFormat::compatible: return cipher::decode(in, plain, key, kOffptr, codec);
    case cipher::FileFormat::modern: return cipher::modern::decode(in, plain, key, kCode, codec);
    case cipher::FileFormat::neither: break;
  }
  return cipher::DecodeResult::not_encrypted;
}

// The file through EitherDecoder, checking what it promises on the way.
cipher::DecodeResult by_either(std::span<const uint8_t> file, const cipher::KeyMaterial& key,
                               compress::ExpandPipeline& codec, test_support::MemorySink& plain) {
  test_support::MemorySource in(file);
  cipher::EitherDecoder decoder(in, key, {kOffptr, kCode});
  if (decoder.format() != cipher::FileFormat::neither) std::abort();  // before the header
  const cipher::DecodeResult verdict = decoder.read_header();
  const size_t probed = std::min(file.size(), cipher::kFormatProbeLen);
  if (decoder.format() != cipher::file_format(file.first(probed))) std::abort();
  if (decoder.format() == cipher::FileFormat::neither && verdict != cipher::DecodeResult::not_encrypted) {
    std::abort();
  }
  if (verdict != cipher::DecodeResult::ok) {
    if (decoder.expand(plain, codec) != cipher::DecodeResult::damaged || !plain.bytes().empty()) std::abort();
    return verdict;
  }
  return decoder.expand(plain, codec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> file(data, size);
  const cipher::KeyMaterial key{keys().check, keys().mutate};
  compress::ExpandPipeline in_caller(0);
  test_support::MemorySink either;
  const cipher::DecodeResult result = by_either(file, key, in_caller, either);
  // Memory streams never fail.
  if (result == cipher::DecodeResult::read_failed || result == cipher::DecodeResult::write_failed) std::abort();
  const bool refused = result == cipher::DecodeResult::not_encrypted || result == cipher::DecodeResult::wrong_code;
  if (refused && !either.bytes().empty()) std::abort();  // a refused header writes nothing

  const size_t probed = std::min(size, cipher::kFormatProbeLen);
  test_support::MemorySink own;
  if (by_own_decoder(file, cipher::file_format(file.first(probed)), key, in_caller, own) != result ||
      own.bytes() != either.bytes()) {
    std::abort();
  }
  compress::ExpandPipeline workers(2, 0);
  test_support::MemorySink piped;
  if (by_either(file, key, workers, piped) != result || piped.bytes() != either.bytes()) std::abort();
  return 0;
}

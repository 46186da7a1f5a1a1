// Fuzzes the decoding of an encrypted file read from memory: signature,
// check block, decipher and container expansion, under the formula key
// block (seed files can be made outside the fuzzer), with the blocks
// expanded in the calling thread and by two workers; both must end alike
// and write the same bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "cipher/encrypted_file.h"
#include "tests/support/memory_stream.h"
#include "tests/support/test_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const test_support::TestKeys keys = test_support::formula_keys();
  static const std::array<uint8_t, 6> offptr = {'3', '9', '5', '1', '7', 0};
  const cipher::KeyMaterial key{keys.check, keys.mutate};
  test_support::MemorySource alone_in(std::span(data, size));
  test_support::MemorySink alone;
  compress::ExpandPipeline in_caller(0);
  const cipher::DecodeResult result = cipher::decode(alone_in, alone, key, offptr, in_caller);
  // Memory streams never fail.
  if (result == cipher::DecodeResult::read_failed || result == cipher::DecodeResult::write_failed)
    std::abort();
  if (result != cipher::DecodeResult::ok && result != cipher::DecodeResult::damaged && !alone.bytes().empty())
    std::abort();  // a refused header writes nothing
  test_support::MemorySource piped_in(std::span(data, size));
  test_support::MemorySink piped;
  compress::ExpandPipeline workers(2, 0);
  if (cipher::decode(piped_in, piped, key, offptr, workers) != result || piped.bytes() != alone.bytes())
    std::abort();
  return 0;
}

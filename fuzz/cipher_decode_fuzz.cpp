// Fuzzes the decoding of an encrypted file read from memory: signature,
// check block, decipher and container expansion, under a fixed key block,
// with the blocks expanded in the calling thread and by two workers; both
// must end alike and write the same bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "cipher/encrypted_file.h"
#include "compress/memory_stream.h"

namespace {

// The fuzzer's key block: a phrase with zero bytes at 0 and 20 (the mended
// check compares all 50 bytes) and a table of a simple formula, so that seed
// files can be made outside the fuzzer.
struct FuzzKeys {
  std::array<uint8_t, 51> check{};
  std::array<uint8_t, 10000> mutate{};
  FuzzKeys() {
    for (size_t k = 0; k < 50; ++k) check[k] = static_cast<uint8_t>(k * 7 + 1);
    check[0] = 0;
    check[20] = 0;
    for (size_t j = 0; j < mutate.size(); ++j) mutate[j] = static_cast<uint8_t>(j * 73 + 41);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const FuzzKeys keys;
  static const std::array<uint8_t, 6> offptr = {'3', '9', '5', '1', '7', 0};
  const cipher::KeyMaterial key{keys.check, keys.mutate};
  compress::MemorySource alone_in(std::span(data, size));
  compress::MemorySink alone;
  compress::ExpandPipeline in_caller(0);
  const cipher::DecodeResult result = cipher::decode(alone_in, alone, key, offptr, in_caller);
  // Memory streams never fail.
  if (result == cipher::DecodeResult::read_failed || result == cipher::DecodeResult::write_failed)
    std::abort();
  if (result != cipher::DecodeResult::ok && result != cipher::DecodeResult::damaged && !alone.bytes().empty())
    std::abort();  // a refused header writes nothing
  compress::MemorySource piped_in(std::span(data, size));
  compress::MemorySink piped;
  compress::ExpandPipeline workers(2, 0);
  if (cipher::decode(piped_in, piped, key, offptr, workers) != result || piped.bytes() != alone.bytes())
    std::abort();
  return 0;
}

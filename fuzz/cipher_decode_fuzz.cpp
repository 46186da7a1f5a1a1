// Fuzzes the decoding side of an encrypted file read from memory: signature,
// check block, decipher and container expansion, under a fixed key block.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "cipher/format.h"
#include "cipher/streams.h"
#include "compress/container.h"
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

// Drops the expanded bytes.
class DiscardingSink final : public compress::ByteSink {
 public:
  bool write(std::span<const uint8_t>) override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const FuzzKeys keys;
  static const std::array<uint8_t, 6> offptr = {'3', '9', '5', '1', '7', 0};
  compress::MemorySource source(std::span(data, size));
  if (cipher::read_header(source, keys.check, offptr) != cipher::HeaderResult::ok) return 0;
  cipher::Transform transform(keys.mutate, offptr);
  cipher::TransformSource deciphered(source, transform);
  DiscardingSink sink;
  const compress::ContainerResult result = compress::do_decompress(deciphered, sink);
  if (result != compress::ContainerResult::ok && result != compress::ContainerResult::damaged)
    std::abort();  // memory streams never fail
  return 0;
}

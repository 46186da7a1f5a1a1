// Fuzzes the container reader with containers held in memory: it must stop
// at the end marker without reading past it, report damage, and never
// overflow its working buffers.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "compress/container.h"
#include "tests/support/memory_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  test_support::MemorySource container(std::span<const uint8_t>(data, size));
  test_support::MemorySink output;
  const compress::ContainerResult result = compress::do_decompress(container, output);
  if (result != compress::ContainerResult::ok && result != compress::ContainerResult::damaged)
    std::abort();  // memory streams never fail
  if (container.consumed() > size) std::abort();
  // At the end marker the last two bytes read are 00 00.
  if (result == compress::ContainerResult::ok &&
      (container.consumed() < 2 || data[container.consumed() - 1] != 0 || data[container.consumed() - 2] != 0))
    std::abort();
  return 0;
}

// Fuzz target: arbitrary host names through the UTF-8 to code-page-437
// conversion. It must not fault, gives at most one byte per input byte, and
// never gives a control byte the console would act on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/cp437.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes =
      plat::cp437::from_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  if (bytes.size() > size) std::abort();
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b == 7 || b == 8 || b == 10 || b == 13) std::abort();
  }
  return 0;
}

// Extra read-only data linked into the test build of a changed quardel.exe:
// it moves the key block to other file offsets, as a new release would.
#include <cstdint>

extern "C" {
extern const uint8_t quardel_variant_pad[4096];
[[gnu::used]] constinit const uint8_t quardel_variant_pad[4096] = {1, 2, 3, 4};
}

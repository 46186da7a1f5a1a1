// The secure wipe `wipefle`: overwrites a file in place with the repeated wipe
// pattern, keeping its length, so that its bytes are gone before it is deleted.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/file.h"
#include "replace/group_sync.h"

namespace replace {

// 60 pattern bytes, six times "QUARDEL", space, 0xFE, space, then a zero byte.
inline constexpr size_t kWipePatternLen = 61;
extern const uint8_t kWipePattern[kWipePatternLen];

enum class WipeResult {
  wiped,       // every byte is the pattern, flushed and synced to the disk, file closed
  not_opened,  // the file could not be opened for update or sized; nothing was written
  failed,      // a write, sync or close failed; the file may be partly overwritten
};

// What a wipe did, and for not_opened and failed the status of the operation
// that stopped it. Compares equal to its WipeResult.
struct [[nodiscard]] Wiped {
  WipeResult result = WipeResult::wiped;
  plat::Status status;

  bool operator==(WipeResult other) const { return result == other; }
};

// Overwrites the regular file at `fname` (a host path) with the 61-byte
// pattern repeated from byte 0 and cut at the file's real 64-bit length, then
// syncs and closes it. `written` (if set) is told the bytes written so far.
Wiped wipefle(const std::string& fname, const std::function<void(uint64_t written)>& written = {});
// The same through a file open for writing, which stays open: overwrites it
// from byte 0 to its length now and syncs it through `syncs` (not_opened:
// it cannot be sized or sought).
Wiped wipe_file(plat::File& file, const std::function<void(uint64_t written)>& written = {}, Syncs syncs = Syncs{});

}  // namespace replace

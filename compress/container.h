// The compressed file container: records of a signed 16-bit little-endian
// length and a compressed (> 0) or stored (< 0) block of at most 16384
// source bytes, closed by a length of 0.
#pragma once

#include <cstdint>

#include "compress/rdc.h"
#include "compress/stream.h"

namespace compress {

inline constexpr unsigned kBlockSize = 16384;
inline constexpr unsigned kHashLen = 4096;

// Working storage shared by every call in one run of the program. The hash
// table starts empty and is never cleared.
extern uint8_t inbuff[kBlockSize];
extern uint8_t outbuff[kBlockSize];
extern HashEntry hash_tbl[kHashLen];
// Empties the hash table, as at program start (for tests).
void reset_hash_table();

enum class ContainerResult {
  ok,
  read_failed,   // the source or container could not be read
  write_failed,  // the output took fewer bytes than given
  damaged,       // decoding: cut short, bad length, or a damaged block
};

// Reads the whole source in 16384-byte blocks and writes its container.
[[nodiscard]] ContainerResult do_compress(ByteSource& source, ByteSink& container);
// Reads a container up to its end marker (never past it) and writes the
// expanded bytes.
[[nodiscard]] ContainerResult do_decompress(ByteSource& container, ByteSink& output);

}  // namespace compress

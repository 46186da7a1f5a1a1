// The block codec: literals, runs and copies of up to 4098 bytes back, found
// through a hash table of three-byte sequences that lives across blocks.
#pragma once

#include <cstdint>

namespace compress {

// A hash-table entry: a position in the input buffer, or kNoPosition.
using HashEntry = uint16_t;
inline constexpr HashEntry kNoPosition = 0xFFFF;

// Compresses inbuff[0..inbuff_len) into outbuff (which holds inbuff_len
// bytes; nothing beyond is written). Returns the compressed length (> 0), or
// -inbuff_len with outbuff holding a verbatim copy when the block does not
// shrink enough, or 0 for an empty block. hash_len is a power of two; the
// table keeps its positions for later calls and is never cleared here.
int rdc_compress(const uint8_t* inbuff, unsigned inbuff_len, uint8_t* outbuff,
                 HashEntry* hash_tbl, unsigned hash_len);

// Expands a compressed block of inbuff_len bytes into outbuff, which holds
// outbuff_cap bytes. Returns the number of bytes written, or -1 when the block
// is damaged (a copy from before the output's start or overlapping its own
// output, more output than outbuff_cap, a command or control word cut off).
// Never reads or writes outside the two buffers.
int rdc_decompress(const uint8_t* inbuff, unsigned inbuff_len, uint8_t* outbuff,
                   unsigned outbuff_cap);

}  // namespace compress

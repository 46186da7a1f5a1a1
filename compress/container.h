// The compressed file container: records of a signed 16-bit little-endian
// length and a compressed (> 0) or stored (< 0) block of at most 16384
// source bytes, closed by a length of 0 (docs/FORMAT.md, "Container").
#pragma once

#include <cstdint>

#include "compress/rdc.h"
#include "compress/stream.h"

namespace compress {

class CompressPipeline;
class ExpandPipeline;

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

// Reads the whole source in 16384-byte blocks (one read each) and writes its
// container: per block a length field and the block (two writes), then the
// end marker. Compresses through hash_tbl, which keeps its positions for the
// next call. Returns ok, read_failed (the source failed; nothing passes for
// its end) or write_failed; on a failure what was written so far stays.
[[nodiscard]] ContainerResult do_compress(ByteSource& source, ByteSink& container);
// Reads a container up to its end marker, never past it, and writes each
// record's expanded bytes with one write. Returns ok at the end marker,
// read_failed, write_failed, or damaged: the container ends before its end
// marker or inside a record, a length's magnitude exceeds 16384 (or is
// -32768), or a compressed block is damaged or expands past 16384 bytes. On
// a failure the records before the failing one have been written.
[[nodiscard]] ContainerResult do_decompress(ByteSource& container, ByteSink& output);

// do_compress with its blocks compressed by `pipeline`: the same container
// byte for byte, the same writes and results, and the pipeline's table left
// as do_compress leaves hash_tbl (a failed read takes and writes the blocks
// read before it first, as do_compress has written them).
[[nodiscard]] ContainerResult compress_container(ByteSource& source, ByteSink& container,
                                                 CompressPipeline& pipeline);
// do_decompress with its blocks expanded by `pipeline`: the same output and
// results. It reads up to a few records ahead of the one it writes (never
// past the end marker), so after damage it may have read further.
[[nodiscard]] ContainerResult expand_container(ByteSource& container, ByteSink& output,
                                               ExpandPipeline& pipeline);

}  // namespace compress

// The block codec: literals, runs and copies of up to 4098 bytes back, found
// through a hash table of three-byte sequences that lives across blocks.
// The block layout and the compressor's choices: docs/FORMAT.md, "Block
// codec".
#pragma once

#include <cstdint>
#include <span>

namespace compress {

// A hash-table entry: a position in the input buffer, or kNoPosition. An
// empty entry is never a usable candidate, because it is never before p.
using HashEntry = uint16_t;
inline constexpr HashEntry kNoPosition = 0xFFFF;

// Source bytes per block, and entries of the codec's table (docs/FORMAT.md,
// "Container" and "How the compressor chooses").
inline constexpr unsigned kBlockSize = 16384;
inline constexpr unsigned kHashLen = 4096;

// Limits of the block format (docs/FORMAT.md, "Block codec").
inline constexpr unsigned kMaxStoredLen = 18;     // blocks this short are never compressed
inline constexpr unsigned kMaxRun = 4114;         // longest run one command holds
inline constexpr unsigned kMaxCopy = 271;         // longest copy one command holds
inline constexpr unsigned kMaxDistance = 4098;    // farthest a copy reaches back
inline constexpr unsigned kGroupItems = 16;       // items under one control word

// The 12-bit (before masking) hash of the three bytes x0, x1, x2 that start a
// copy test (docs/FORMAT.md, "How the compressor chooses").
constexpr unsigned rdc_hash(uint8_t x0, uint8_t x1, uint8_t x2) {
  return ((static_cast<unsigned>(x0 & 0x0F) << 8) | x1) ^ ((x0 >> 4) + (static_cast<unsigned>(x2) << 4));
}

// Compresses inbuff[0..inbuff_len) into outbuff (which holds inbuff_len
// bytes; nothing beyond is written). Returns the compressed length (> 0), or
// -inbuff_len with outbuff holding a verbatim copy when the block does not
// shrink enough (always for 1-18 bytes), or 0 for an empty block. inbuff_len
// is at most 65535. hash_len is a power of two; entries hold positions in
// inbuff, are read and replaced at every copy test, and are never cleared
// here, so a table reused across blocks and files keeps earlier positions.
// The output is the same byte for byte whatever else the table holds. Bytes
// of outbuff past a positive result may have been overwritten.
int rdc_compress(const uint8_t* inbuff, unsigned inbuff_len, uint8_t* outbuff,
                 HashEntry* hash_tbl, unsigned hash_len);

// Compressing a block ahead of its turn, before the table it must be
// compressed with is known (docs/FORMAT.md, "Parallel codec"). Each copy test reads one bucket; only a bucket's
// first read in a block can see an entry from before the block, every later
// read sees the block's own earlier position. Compressed from a table with no
// positions, each first read finds no candidate and the item is a literal (or
// the block is given up later on). With the carried table the same item
// differs only if that bucket's entry passes the copy test there: a position
// 3-4098 bytes back whose three bytes (in this block's buffer) equal those at
// the read. If no first read passes, every item, every table write and the
// give-up point are the same, so the output is the carried table's byte for
// byte, and the table after the block is the carried one with each bucket the
// block read set as in the table compressed ahead.

// One bucket's first read in a block: the bucket, the read's position, and
// the entry the block left in the bucket (which holds a position, since the
// read stored one there).
struct FirstRead {
  uint16_t bucket;
  uint16_t position;
  HashEntry ahead;
};

// rdc_compress on `empty_tbl`, which must hold kNoPosition in every entry,
// listing each bucket read at its first read, in block order, with the entry
// it left there, in first_reads (room for hash_len + 1 entries);
// first_read_count receives their number. Returns what rdc_compress returns
// for that table. Everything merge_ahead_if_exact needs of the block's table
// is in the list, so that the thread that merges reads one sequential list
// and not a table another thread wrote.
int rdc_compress_ahead(const uint8_t* inbuff, unsigned inbuff_len, uint8_t* outbuff,
                       HashEntry* empty_tbl, unsigned hash_len, FirstRead* first_reads,
                       unsigned& first_read_count);

// Whether compressing inbuff with hash_tbl gives exactly the result of
// rdc_compress_ahead whose first reads are listed: no listed bucket's entry
// passes the copy test at its read. When it does, brings hash_tbl to the
// state rdc_compress would have left (each listed bucket takes the listed
// entry) and returns true. When not, returns false with the buckets listed
// before the failing read already merged: rdc_compress on hash_tbl then
// still gives the block's exact bytes and table, since it reads each such
// bucket first at that same read, where neither entry yields a copy (the
// merged one lies at or after it), and stores its own position there.
[[nodiscard]] bool merge_ahead_if_exact(const uint8_t* inbuff, HashEntry* hash_tbl,
                                        std::span<const FirstRead> first_reads);

// Expands a compressed block of inbuff_len bytes into outbuff, which holds
// outbuff_cap bytes. Returns the number of bytes expanded, or -1 when the
// block is damaged: a copy from before the output's start or overlapping its
// own output (count larger than distance), more output than outbuff_cap, a
// command or control word cut off by the end of the block (a control word is
// always followed by at least one item). Never reads inbuff beyond inbuff_len
// nor writes outbuff beyond outbuff_cap; bytes of outbuff past the returned
// length (or any bytes, on damage) may have been overwritten.
int rdc_decompress(const uint8_t* inbuff, unsigned inbuff_len, uint8_t* outbuff,
                   unsigned outbuff_cap);

}  // namespace compress

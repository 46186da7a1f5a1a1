// The block codec: rdc_compress and rdc_decompress over caller-supplied
// buffers, with word-at-a-time comparisons and a bounds-checked decoder.
#include "compress/rdc.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

namespace compress {
namespace {

// Word loads below read the bytes in memory order as a little-endian number.
static_assert(std::endian::native == std::endian::little, "the codec assumes a little-endian host");

constexpr int kGiveUpMargin = 48;        // 16 items of at most 3 bytes each
constexpr uint32_t kGroupFull = 1u << kGroupItems;  // sentinel bit after 16 shifts
// Blocks this long leave room for 3 output bytes at every item of a group
// (2 for the first slot and 16 items of 3 bytes).
constexpr unsigned kFastMinLen = 2 + 3 * kGroupItems;

uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void store16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// The up-to-three bytes at p as a little-endian number (remaining < 4).
uint32_t load_tail(const uint8_t* p, unsigned remaining) {
  uint32_t v = 0;
  for (unsigned i = 0; i < remaining; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

// Number of bytes from p on that equal p[0], at most limit (limit >= 1).
unsigned run_length(const uint8_t* p, unsigned limit) {
  const uint64_t pattern = p[0] * 0x0101010101010101ull;
  unsigned n = 0;
  for (; n + 8 <= limit; n += 8) {
    const uint64_t diff = load64(p + n) ^ pattern;
    if (diff != 0) return n + static_cast<unsigned>(std::countr_zero(diff)) / 8;
  }
  while (n < limit && p[n] == p[0]) ++n;
  return n;
}

// Number of equal bytes at a and b, starting from `start` known equal ones,
// at most limit.
unsigned match_length(const uint8_t* a, const uint8_t* b, unsigned start, unsigned limit) {
  unsigned n = start;
  for (; n + 8 <= limit; n += 8) {
    const uint64_t diff = load64(a + n) ^ load64(b + n);
    if (diff != 0) return n + static_cast<unsigned>(std::countr_zero(diff)) / 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// Writes a run command for count (3-4114) bytes of value c; returns its size.
unsigned put_run(uint8_t* out, unsigned count, uint8_t c) {
  if (count <= 18) {
    out[0] = static_cast<uint8_t>(count - 3);
    out[1] = c;
    return 2;
  }
  const unsigned k = count - 19;
  out[0] = static_cast<uint8_t>(0x10 | (k & 0x0F));
  out[1] = static_cast<uint8_t>(k >> 4);
  out[2] = c;
  return 3;
}

// Writes a copy command for count (3-271) bytes from distance (3-4098) back;
// returns its size.
unsigned put_copy(uint8_t* out, unsigned count, unsigned distance) {
  const unsigned d = distance - 3;
  if (count <= 15) {
    out[0] = static_cast<uint8_t>((count << 4) | (d & 0x0F));
    out[1] = static_cast<uint8_t>(d >> 4);
    return 2;
  }
  out[0] = static_cast<uint8_t>(0x20 | (d & 0x0F));
  out[1] = static_cast<uint8_t>(d >> 4);
  out[2] = static_cast<uint8_t>(count - 16);
  return 3;
}

int store_verbatim(const uint8_t* inbuff, unsigned inbuff_len, uint8_t* outbuff) {
  if (inbuff_len != 0) std::memcpy(outbuff, inbuff, inbuff_len);
  return -static_cast<int>(inbuff_len);
}

// Bounds of one decoding pass; every read and write is checked against them.
struct Cursor {
  const uint8_t* in;
  const uint8_t* in_end;
  uint8_t* out;
  uint8_t* const out_start;
  uint8_t* const out_end;
};

constexpr std::size_t kChunk = 16;  // bulk copies move whole 16-byte chunks

// Moves one chunk; source and destination may overlap, as in a copy whose
// distance is below the chunk size (the chunk is read whole before written).
void move_chunk(uint8_t* dst, const uint8_t* src) {
  uint8_t chunk[kChunk];
  std::memcpy(chunk, src, kChunk);
  std::memcpy(dst, chunk, kChunk);
}

// Input bytes after a control word that hold a whole group of 16 items (at
// most 3 bytes each) with a chunk to spare: with this many left, no read of
// the group can pass the end of the block and no input check is needed.
constexpr std::ptrdiff_t kRoomyGroup = 3 * kGroupItems + kChunk;

// Copies n (<= 16, possibly 0) literals: one whole chunk when both buffers
// have room for it. Returns false when the output has no room for them.
template <bool kRoomyInput>
bool copy_literals(Cursor& c, std::size_t n) {
  const auto in_left = static_cast<std::size_t>(c.in_end - c.in);
  const auto out_left = static_cast<std::size_t>(c.out_end - c.out);
  if ((kRoomyInput || in_left >= kChunk) && out_left >= kChunk) {
    move_chunk(c.out, c.in);
  } else {
    if (n > in_left) n = in_left;  // the last group's padding bits
    if (n > out_left) return false;
    std::memcpy(c.out, c.in, n);
  }
  c.in += n;
  c.out += n;
  return true;
}

// Appends count bytes from distance back, count <= distance. Copies whole
// chunks when the output has room: a chunk reads no byte that this copy
// writes before the chunk is read (either distance >= 16, or count <= 15 and
// one chunk suffices), and bytes past count are overwritten later or lie
// beyond the result.
void copy_match(Cursor& c, std::size_t count, std::size_t distance) {
  const uint8_t* src = c.out - distance;
  const std::size_t chunked = (count + kChunk - 1) & ~(kChunk - 1);
  if (static_cast<std::size_t>(c.out_end - c.out) >= chunked) {
    for (std::size_t i = 0; i < chunked; i += kChunk) move_chunk(c.out + i, src + i);
  } else {
    std::memmove(c.out, src, count);
  }
  c.out += count;
}

// Appends count bytes of value b, the short runs in whole chunks when the
// output has room (the bytes past count are overwritten later or lie beyond
// the result). Returns false when the output has no room for the run.
bool fill_run(Cursor& c, std::size_t count, uint8_t b) {
  const auto room = static_cast<std::size_t>(c.out_end - c.out);
  if (count > room) return false;
  if (count <= 2 * kChunk && room >= 2 * kChunk) {
    uint8_t chunk[kChunk];
    std::memset(chunk, b, kChunk);
    std::memcpy(c.out, chunk, kChunk);
    std::memcpy(c.out + kChunk, chunk, kChunk);
  } else {
    std::memset(c.out, b, count);
  }
  c.out += count;
  return true;
}

// Checks a copy against the output so far and the room left.
bool copy_fits(const Cursor& c, std::size_t count, std::size_t distance) {
  const auto produced = static_cast<std::size_t>(c.out - c.out_start);
  const auto room = static_cast<std::size_t>(c.out_end - c.out);
  return (static_cast<unsigned>(distance > produced) | static_cast<unsigned>(count > distance) |
          static_cast<unsigned>(count > room)) == 0;
}

// Decodes the command at c.in (short copies, the most frequent, first);
// returns false when it is damaged.
template <bool kRoomyInput>
bool decode_command(Cursor& c) {
  const auto left = static_cast<std::size_t>(c.in_end - c.in);
  const unsigned kind = c.in[0] >> 4;
  const unsigned low = c.in[0] & 0x0F;
  if (!kRoomyInput && left < 2) return false;
  if (kind >= 3) {
    const std::size_t distance = low + 16u * c.in[1] + 3;
    if (!copy_fits(c, kind, distance)) return false;
    copy_match(c, kind, distance);
    c.in += 2;
    return true;
  }
  if (kind == 0) {
    if (!fill_run(c, low + 3, c.in[1])) return false;
    c.in += 2;
    return true;
  }
  if (!kRoomyInput && left < 3) return false;
  if (kind == 2) {
    const std::size_t distance = low + 16u * c.in[1] + 3;
    const std::size_t count = c.in[2] + 16u;
    if (!copy_fits(c, count, distance)) return false;
    copy_match(c, count, distance);
  } else {
    if (!fill_run(c, low + 16u * c.in[1] + 19, c.in[2])) return false;
  }
  c.in += 3;
  return true;
}

// Decodes the items of one group under `bits`, stopping early only at the
// end of the block. Each pass takes the stretch of literals under the
// leading zero bits (possibly none) and then one command. Returns false when
// the group is damaged.
template <bool kRoomyInput>
bool decode_items(Cursor& c, uint32_t bits) {
  unsigned items = kGroupItems;
  for (;;) {
    unsigned literals = static_cast<unsigned>(std::countl_zero(bits));
    if (literals > items) literals = items;
    if (!copy_literals<kRoomyInput>(c, literals)) return false;
    items -= literals;
    if (items == 0 || (!kRoomyInput && c.in == c.in_end)) return true;
    bits <<= literals;
    if (!decode_command<kRoomyInput>(c)) return false;
    bits <<= 1;
    if (--items == 0 || (!kRoomyInput && c.in == c.in_end)) return true;
  }
}

// Decodes one group: its control word and up to 16 items.
bool decode_group(Cursor& c) {
  if (c.in_end - c.in < 3) return false;  // a control word and at least one item
  const uint32_t bits = static_cast<uint32_t>(c.in[0] | (c.in[1] << 8)) << 16;
  c.in += 2;
  return c.in_end - c.in >= kRoomyGroup ? decode_items<true>(c, bits) : decode_items<false>(c, bits);
}

}  // namespace

int rdc_decompress(const uint8_t* inbuff, unsigned inbuff_len, uint8_t* outbuff,
                   unsigned outbuff_cap) {
  Cursor c{inbuff, inbuff + inbuff_len, outbuff, outbuff, outbuff + outbuff_cap};
  while (c.in != c.in_end) {
    if (!decode_group(c)) return -1;
  }
  return static_cast<int>(c.out - c.out_start);
}

namespace {

// Lists nothing: the plain rdc_compress.
struct NoReads {
  void read(unsigned, unsigned, unsigned) {}
};

// Lists each bucket's first read in a table that started with no positions,
// where a read finds kNoPosition exactly the first time. The entry is written
// whether or not the read is a first one, and counted only if it is, so the
// list needs one spare entry and no branch.
struct FirstReadList {
  FirstRead* next;  // where the next read is written: one past the last first read
  // One 32-bit store of bucket and position and one pointer moved on: the
  // fast loop has no register to spare for a count beside the pointer.
  void read(unsigned bucket, unsigned q, unsigned p) {
    static_assert(offsetof(FirstRead, bucket) == 0 && offsetof(FirstRead, position) == 2);
    const uint32_t packed = bucket | (p << 16);
    std::memcpy(next, &packed, sizeof packed);
    next += static_cast<std::size_t>(q == kNoPosition);
  }
};

// The state of one rdc_compress call. Items are encoded by one of two
// routines that give the same bytes: a fast loop while 8 input bytes remain
// (in blocks long enough that the output needs no test), and a careful one
// for the rest. Every table read is shown to `reads`.
template <typename Reads>
struct Encoder {
  const uint8_t* inbuff;
  unsigned inbuff_len;
  uint8_t* outbuff;
  HashEntry* hash_tbl;
  unsigned hash_mask;
  [[no_unique_address]] Reads reads;
  unsigned ctrl_idx = 0;     // slot of the current group's control word
  unsigned outbuff_idx = 2;  // the first slot is reserved
  // The group's control bits, below a sentinel 1 that reaches kGroupFull after
  // 16 items. Starting each group from the sentinel gives the same stored
  // word as keeping the earlier bits, which 16 shifts would push out anyway.
  uint32_t ctrl = 1;
  unsigned in_idx = 0;

  // Group bookkeeping before an item; false when the block is given up.
  bool start_item() {
    if (ctrl < kGroupFull) return true;
    store16(outbuff + ctrl_idx, ctrl);
    ctrl_idx = outbuff_idx;
    outbuff_idx += 2;
    ctrl = 1;
    // The give-up limit, inbuff_len - 48, taken as signed.
    return static_cast<int>(outbuff_idx) <= static_cast<int>(inbuff_len) - kGiveUpMargin;
  }

  void push(unsigned bit, unsigned consumed, unsigned written) {
    ctrl = (ctrl << 1) | bit;
    in_idx += consumed;
    outbuff_idx += written;
  }

  // Whether the three bytes in w are equal, so that a run starts here.
  static bool starts_run(uint32_t w) { return ((w ^ (w >> 8)) & 0xFFFF) == 0; }

  void emit_run(unsigned remaining) {
    const uint8_t* p = inbuff + in_idx;
    const unsigned count = run_length(p, remaining < kMaxRun ? remaining : kMaxRun);
    push(1, count, put_run(outbuff + outbuff_idx, count, p[0]));
  }

  // The copy test's table step: returns the bucket's candidate for the three
  // bytes in w and stores the current position in its place.
  unsigned swap_candidate(uint32_t w) {
    const unsigned hash = rdc_hash(static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8),
                                   static_cast<uint8_t>(w >> 16)) & hash_mask;
    const unsigned q = hash_tbl[hash];
    hash_tbl[hash] = static_cast<HashEntry>(in_idx);
    reads.read(hash, q, in_idx);
    return q;
  }

  // Unsigned wrap-around makes a candidate at or after p (and kNoPosition)
  // fail too; a distance below 3 cannot hold a 3-byte match before p.
  static unsigned in_reach(unsigned distance) { return distance - 3 <= kMaxDistance - 3; }

  // Extends a match known for `start` bytes and emits the copy.
  void emit_copy(unsigned distance, unsigned start, unsigned remaining) {
    unsigned limit = remaining < distance ? remaining : distance;
    if (limit > kMaxCopy) limit = kMaxCopy;
    const unsigned count = match_length(inbuff + in_idx - distance, inbuff + in_idx, start, limit);
    push(1, count, put_copy(outbuff + outbuff_idx, count, distance));
  }

  // The copy test's hash of the three bytes in the low end of w, the same
  // value as rdc_hash before masking, in fewer steps: (x0 & 0x0F) * 256 + x1
  // is the low 16 bits of w rotated by 8, and (x0 >> 4) + 16 * x2 gathers two
  // disjoint fields with one multiply. Bits above the 12 are left for the
  // caller's mask (which keeps at most 12).
  static unsigned hash_of(uint32_t w) {
    const unsigned low = std::rotl(static_cast<uint16_t>(w), 8);
    const unsigned high = ((w & 0xFF00F0) * 0x101) >> 12;
    return low ^ high;
  }

  // Items while at least 8 input bytes remain; false when the block is given
  // up. The output needs no test here, for blocks of kFastMinLen bytes or
  // more: a group starts at most 48 bytes before the end of outbuff (the
  // give-up test; the first group at byte 2), and its first 15 items add at
  // most 45 bytes, so every item finds 3 bytes of room.
  // kMask, when not 0, is hash_mask known when compiling: the loop then
  // keeps one register more for itself.
  template <unsigned kMask>
  bool fast_items() {
    const uint8_t* const in = inbuff;
    HashEntry* const tbl = hash_tbl;
    const unsigned mask = kMask != 0 ? kMask : hash_mask & 0xFFF;
    const std::size_t last = inbuff_len - 8;  // the last position with 8 bytes to read
    // Indices as wide as pointers, so that they need no widening at each use.
    std::size_t p = in_idx;
    std::size_t o = outbuff_idx;
    uint32_t bits = ctrl;
    // The list of reads as a local too: as a member it would be loaded and
    // stored again after every output byte, which may alias anything.
    Reads list = reads;
    // The rare items go through the members, which these two keep in step.
    const auto save = [&] {
      in_idx = static_cast<unsigned>(p);
      outbuff_idx = static_cast<unsigned>(o);
      ctrl = bits;
      reads = list;
    };
    const auto restore = [&] { p = in_idx, o = outbuff_idx, bits = ctrl, list = reads; };
    while (p <= last) {
      if (bits >= kGroupFull) [[unlikely]] {
        save();
        const bool kept = start_item();
        restore();
        if (!kept) return false;
      }
      const uint64_t w8 = load64(in + p);
      const auto w = static_cast<uint32_t>(w8);
      if (starts_run(w)) [[unlikely]] {
        save();
        emit_run(inbuff_len - in_idx);
        restore();
        continue;
      }
      const unsigned bucket = hash_of(w) & mask;
      HashEntry& entry = tbl[bucket];
      const std::size_t q = entry;
      entry = static_cast<HashEntry>(p);
      list.read(bucket, static_cast<unsigned>(q), static_cast<unsigned>(p));
      const auto distance = static_cast<unsigned>(p - q);
      // The candidate's bytes are read from before p, or from p itself when
      // the candidate is at or after p, so always inside the block and
      // without a branch (the candidate's use is unpredictable). Such a
      // candidate, one too far back and kNoPosition all fail the reach test.
      const uint64_t diff = load64(in + std::min(q, p)) ^ w8;
      static_assert(kMaxDistance - 3 == 0xFFF, "the reach test is a 12-bit test");
      const unsigned out_of_reach = (distance - 3) >> 12;
      if (((static_cast<uint32_t>(diff) & 0xFFFFFF) | out_of_reach) != 0) [[likely]] {
        outbuff[o++] = static_cast<uint8_t>(w);
        bits <<= 1;
        ++p;
        continue;
      }
      // A copy: the 8 bytes compared settle one of up to 7 bytes; a copy
      // never reaches into its own output.
      unsigned m = static_cast<unsigned>(std::countr_zero(diff)) / 8;  // 8 when all match
      if (m > distance) m = distance;
      if (m == 8) {
        save();
        emit_copy(distance, 8, inbuff_len - in_idx);
        restore();
        continue;
      }
      // Up to 7 bytes: a short copy.
      outbuff[o] = static_cast<uint8_t>((m << 4) | ((distance - 3) & 0x0F));
      outbuff[o + 1] = static_cast<uint8_t>((distance - 3) >> 4);
      o += 2;
      bits = (bits << 1) | 1;
      p += m;
    }
    save();
    return true;
  }

  // One item anywhere in the block, reading nothing past its end.
  void careful_item() {
    const uint8_t* p = inbuff + in_idx;
    const unsigned remaining = inbuff_len - in_idx;
    if (remaining > 2) {
      const uint32_t w = remaining >= 4 ? load32(p) : load_tail(p, remaining);
      if (starts_run(w)) return emit_run(remaining);
      const unsigned q = swap_candidate(w);
      const unsigned distance = in_idx - q;
      if (in_reach(distance) != 0 && ((load32(inbuff + q) ^ w) & 0xFFFFFF) == 0)
        return emit_copy(distance, 3, remaining);
    }
    outbuff[outbuff_idx] = *p;
    push(0, 1, 1);
  }

  // Stores the last control word with its first item at bit 15.
  void finish() {
    const int items = 31 - std::countl_zero(ctrl);
    store16(outbuff + ctrl_idx, (ctrl ^ (1u << items)) << (kGroupItems - static_cast<unsigned>(items)));
  }
};

}  // namespace

namespace {

// The items of a block of more than 18 bytes; the result of rdc_compress.
template <typename Reads>
int encode_items(Encoder<Reads>& e) {
  if (e.inbuff_len >= kFastMinLen) {
    const bool kept = e.hash_mask == kHashLen - 1 ? e.template fast_items<kHashLen - 1>()
                                                  : e.template fast_items<0>();
    if (!kept) return store_verbatim(e.inbuff, e.inbuff_len, e.outbuff);
  }
  while (e.in_idx < e.inbuff_len) {
    if (!e.start_item()) return store_verbatim(e.inbuff, e.inbuff_len, e.outbuff);
    e.careful_item();
  }
  e.finish();
  return static_cast<int>(e.outbuff_idx);
}

template <typename Reads>
int compress_block(const uint8_t* inbuff, unsigned inbuff_len, uint8_t* outbuff,
                   HashEntry* hash_tbl, unsigned hash_len, Reads& reads) {
  if (inbuff_len == 0) return 0;
  if (inbuff_len <= kMaxStoredLen) return store_verbatim(inbuff, inbuff_len, outbuff);

  Encoder<Reads> e{inbuff, inbuff_len, outbuff, hash_tbl, hash_len - 1, reads};
  const int r = encode_items(e);
  reads = e.reads;
  return r;
}

}  // namespace

int rdc_compress(const uint8_t* inbuff, unsigned inbuff_len, uint8_t* outbuff,
                 HashEntry* hash_tbl, unsigned hash_len) {
  NoReads none;
  return compress_block(inbuff, inbuff_len, outbuff, hash_tbl, hash_len, none);
}

int rdc_compress_ahead(const uint8_t* inbuff, unsigned inbuff_len, uint8_t* outbuff,
                       HashEntry* empty_tbl, unsigned hash_len, FirstRead* first_reads,
                       unsigned& first_read_count) {
  FirstReadList list{first_reads};
  const int r = compress_block(inbuff, inbuff_len, outbuff, empty_tbl, hash_len, list);
  first_read_count = static_cast<unsigned>(list.next - first_reads);
  for (FirstRead& read : std::span(first_reads, first_read_count)) read.ahead = empty_tbl[read.bucket];
  return r;
}

bool merge_ahead_if_exact(const uint8_t* inbuff, HashEntry* hash_tbl, std::span<const FirstRead> first_reads) {
  // Each bucket is listed once, so an entry merged here is never the one a
  // later listed read tests: testing and merging go in one pass.
  for (const FirstRead& read : first_reads) {
    const unsigned p = read.position;
    const unsigned q = hash_tbl[read.bucket];
    // The copy test's own conditions: a candidate 3-4098 bytes back whose
    // first three bytes equal those at p (p + 2 lies inside the block, since
    // a copy test was made there). Without a branch on the reach, which is
    // as likely as not: out of reach, both words are read from the block's
    // start and the reach alone decides; in reach, q + 3 <= p and p - 1 >= 2.
    const unsigned reach = Encoder<NoReads>::in_reach(p - q);
    const uint32_t at_q = load32(inbuff + (reach != 0 ? q : 0));
    const uint32_t at_p = load32(inbuff + (reach != 0 ? p - 1 : 0)) >> 8;
    if ((reach & static_cast<unsigned>(((at_q ^ at_p) & 0xFFFFFF) == 0)) != 0) return false;
    hash_tbl[read.bucket] = read.ahead;
  }
  return true;
}

}  // namespace compress

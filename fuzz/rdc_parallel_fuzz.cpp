// Fuzzes the compress pipeline against rdc_compress on multi-block inputs:
// every block, and the table after it, must be the same byte for byte. The
// first bytes choose the workers, the block sizes, how the blocks are made
// to share content (so that the carried table's entries can yield copies),
// what the table holds before the first block, whether cheap blocks stay
// in the calling thread, where blocks are merged, and whether the blocks in
// flight halfway are discarded (and then submitted again), which must leave
// the table as after the last block taken.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compress/pipeline.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Table = std::array<compress::HashEntry, compress::kHashLen>;
constexpr size_t kSettings = 4;

struct Settings {
  unsigned workers;     // 1-4
  size_t block_len;     // 19-16384
  bool small_alphabet;  // bytes taken modulo 4: runs, copies and collisions abound
  bool echo;            // each block followed by itself with a run spliced in
  bool stale_table;     // the table starts filled from the input, else empty
  unsigned inline_below_ns;  // 0: every block to the workers, else cheap blocks in the caller
  bool discard_halfway;
  compress::Merging merging;  // on the merging thread, or in the caller
};

Settings settings_of(const uint8_t* data) {
  const size_t lengths[] = {19, 64, 300, 1000, 4099, 8192, 16383, 16384};
  return {1u + data[0] % 4u, lengths[data[1] % 8], (data[2] & 1) != 0, (data[2] & 2) != 0,
          (data[2] & 4) != 0, (data[2] & 8) != 0 ? compress::kInlineBelowNs : 0, (data[2] & 16) != 0,
          (data[2] & 32) != 0 ? compress::Merging::in_caller : compress::Merging::on_a_thread};
}

// The blocks of the input: slices of block_len bytes and, with echo, each
// slice again with a run of its first byte spliced in at a point data[3]
// chooses, so that positions it copy-tested fall inside runs or copies.
std::vector<Bytes> blocks_of(const Settings& s, const uint8_t* data, size_t size, uint8_t splice) {
  std::vector<Bytes> blocks;
  for (size_t at = 0; at < size; at += s.block_len) {
    Bytes block(data + at, data + std::min(size, at + s.block_len));
    if (s.small_alphabet) {
      for (uint8_t& b : block) b &= 3;
    }
    blocks.push_back(block);
    if (s.echo) {
      const size_t cut = std::min<size_t>(block.size(), splice);
      block.insert(block.begin() + static_cast<std::ptrdiff_t>(cut), 3 + splice % 17, block[0]);
      block.resize(std::min<size_t>(block.size(), compress::kBlockSize));
      blocks.push_back(block);
    }
  }
  return blocks;
}

Table first_table(const Settings& s, const uint8_t* data, size_t size) {
  Table table;
  table.fill(compress::kNoPosition);
  if (!s.stale_table) return table;
  for (size_t i = 0; i + 1 < size && i / 2 < table.size(); i += 2) {
    table[i / 2] = static_cast<compress::HashEntry>((data[i] | (data[i + 1] << 8)) % 20000);
  }
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kSettings) return 0;
  const Settings s = settings_of(data);
  const uint8_t splice = data[3];
  data += kSettings;
  size -= kSettings;
  const std::vector<Bytes> blocks = blocks_of(s, data, size, splice);
  Table sequential = first_table(s, data, size);
  Table piped = sequential;
  compress::CompressPipeline pipeline(piped, s.workers, s.inline_below_ns, s.merging);
  size_t submitted = 0;
  Bytes out(compress::kBlockSize);
  for (size_t taken = 0; taken < blocks.size(); ++taken) {
    if (s.discard_halfway && taken == blocks.size() / 2) {
      pipeline.discard();
      if (piped != sequential) std::abort();
      submitted = taken;
    }
    const Bytes& want_in = blocks[taken];
    // Keep the pipeline full so that blocks are compressed ahead.
    while (submitted < blocks.size() && !pipeline.input().empty()) {
      const Bytes& next = blocks[submitted++];
      std::memcpy(pipeline.input().data(), next.data(), next.size());
      pipeline.submit(static_cast<unsigned>(next.size()));
    }
    const compress::CompressedBlock got = pipeline.take();
    const int want = compress::rdc_compress(want_in.data(), static_cast<unsigned>(want_in.size()),
                                            out.data(), sequential.data(), compress::kHashLen);
    if (got.result != want) std::abort();
    if (std::memcmp(got.bytes.data(), out.data(), got.bytes.size()) != 0) std::abort();
    // The table is the merging thread's while blocks are in flight.
    if (pipeline.in_flight() == 0 && piped != sequential) std::abort();
  }
  return 0;
}

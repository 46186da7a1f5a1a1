// Test helpers for the codec and container: a plain, step-by-step encoder to
// compare the fast one against, a parser that lists a block's items, sample
// data and streams that fail on demand.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "compress/rdc.h"
#include "compress/stream.h"

namespace compress::testing {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const std::string& text);
Bytes repeated(uint8_t value, size_t count);
Bytes concat(std::initializer_list<Bytes> parts);

// The encoding rules followed one at a time, byte by byte, with a 16-item
// counter and a control word kept across groups: the oracle for rdc_compress.
int reference_compress(const uint8_t* inbuff, unsigned inbuff_len, uint8_t* outbuff,
                       HashEntry* hash_tbl, unsigned hash_len);

// One item of a compressed block.
struct Item {
  char kind;          // 'L' literal, 'R' run, 'C' copy
  unsigned count;     // bytes it produces
  unsigned distance;  // copies only
  uint8_t byte;       // literals and runs
  bool operator==(const Item&) const = default;
};
// Lists the items of a well-formed compressed block.
std::vector<Item> parse_items(std::span<const uint8_t> block);

// Sample data for the codec, the same for the same seed (random and text
// samples come from tests/support/samples.h): stretches of zeros, short
// runs, repeats from up to ~5000 bytes back and noise; exercises every item
// kind and both distance limits.
Bytes mixed(size_t count, uint32_t seed);

// A source over bytes that fails (returns -1) on its nth read, from 1.
class FailingSource : public ByteSource {
 public:
  FailingSource(std::span<const uint8_t> bytes, int fail_on_read)
      : bytes_(bytes), fail_on_(fail_on_read) {}
  [[nodiscard]] long read(std::span<uint8_t> buf) override;
  [[nodiscard]] int reads() const { return reads_; }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
  int fail_on_;
  int reads_ = 0;
};

// A sink that keeps what it is given and refuses its nth write, from 1.
class FailingSink : public ByteSink {
 public:
  explicit FailingSink(int fail_on_write) : fail_on_(fail_on_write) {}
  [[nodiscard]] bool write(std::span<const uint8_t> bytes) override;
  [[nodiscard]] int writes() const { return writes_; }
  [[nodiscard]] const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  int fail_on_;
  int writes_ = 0;
};

}  // namespace compress::testing

// Test helpers for the codec and container.
#include "tests/compress/support/codec_support.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "tests/support/samples.h"

namespace compress::testing {

// Makes codec test data, encodes it with a plain encoder, lists the items of a compressed block
// and fails stream calls on demand. reference_compress and parse_items share one layout: a control
// word, low byte first, then up to 16 items, the top bit describing the first; 0 marks a literal,
// 1 a run or copy. A negative result from the encoder means the input was stored unchanged, so
// only blocks with a positive result suit parse_items.
Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes repeated(uint8_t value, size_t count) { return Bytes(count, value); }

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

namespace {

struct Writer {
  uint8_t* out;
  unsigned idx;
  void put(unsigned byte) { out[idx++] = static_cast<uint8_t>(byte); }
};

}  // namespace

int reference_compress(const uint8_t* inbuff, unsigned inbuff_len, uint8_t* outbuff,
                       HashEntry* hash_tbl, unsigned hash_len) {
  // Overwrites anything already encoded, so outbuff needs room for inbuff_len bytes.
  const auto give_up = [&] {
    std::memcpy(outbuff, inbuff, inbuff_len);
    return -static_cast<int>(inbuff_len);
  };
  if (inbuff_len <= 18) return inbuff_len == 0 ? 0 : give_up();
  Writer w{outbuff, 2};
  unsigned slot = 0;
  unsigned items = 0;
  uint16_t ctrl = 0;
  // Tested only when a new group opens: its 16 items take at most 3 bytes each, so the output
  // stays within inbuff_len. Signed because 19 input bytes give -29.
  const int limit = static_cast<int>(inbuff_len) - 48;
  const unsigned mask = hash_len - 1;
  const auto shift_in = [&](unsigned bit) { ctrl = static_cast<uint16_t>(ctrl * 2 + bit); };
  unsigned p = 0;
  while (p < inbuff_len) {
    if (items == 16) {
      outbuff[slot] = static_cast<uint8_t>(ctrl);
      outbuff[slot + 1] = static_cast<uint8_t>(ctrl >> 8);
      slot = w.idx;
      w.idx += 2;
      // ctrl needs no clearing, as 16 more shifts push the old bits out.
      items = 0;
      if (static_cast<int>(w.idx) > limit) return give_up();
    }
    ++items;
    const uint8_t c = inbuff[p];
    unsigned count = 0;
    while (p + count < inbuff_len && inbuff[p + count] == c && count < 4114) ++count;
    if (count >= 3) {
      if (count <= 18) {
        w.put(count - 3);
      } else {
        // A run of 100 leaves 81 (0x51), written as 0x11, 0x05 and the byte. The cap of 4114 is 19
        // plus the 12-bit maximum, 4095.
        w.put(0x10 + ((count - 19) & 0x0F));
        w.put((count - 19) >> 4);
      }
      w.put(c);
      shift_in(1);
      p += count;
      continue;
    }
    if (inbuff_len - p > 2) {
      const unsigned x0 = inbuff[p], x1 = inbuff[p + 1], x2 = inbuff[p + 2];
      const unsigned hash = (((x0 & 0x0F) * 256 + x1) ^ ((x0 >> 4) + 16 * x2)) & mask;
      const unsigned q = hash_tbl[hash];
      hash_tbl[hash] = static_cast<HashEntry>(p);
      // The table is not cleared here, so an entry may point at or past p.
      if (q < p && p - q <= 4098) {
        unsigned m = 0;
        while (p + m < inbuff_len && q + m < p && inbuff[q + m] == inbuff[p + m] && m < 271) ++m;
        if (m >= 3) {
          // Cannot wrap: a match never reaches past p, so 3 matching bytes start at least 3 back.
          // Length 5 at distance 100 gives d = 0x61 and the bytes 0x51, 0x06.
          const unsigned d = p - q - 3;
          if (m <= 15) {
            w.put(16 * m + (d & 0x0F));
            w.put(d >> 4);
          } else {
            w.put(0x20 + (d & 0x0F));
            w.put(d >> 4);
            w.put(m - 16);
          }
          shift_in(1);
          p += m;
          continue;
        }
      }
    }
    w.put(c);
    shift_in(0);
    ++p;
  }
  // Lines a partial group up with the top bit: 5 items shift by 11.
  ctrl = static_cast<uint16_t>(ctrl << (16 - items));
  outbuff[slot] = static_cast<uint8_t>(ctrl);
  outbuff[slot + 1] = static_cast<uint8_t>(ctrl >> 8);
  return static_cast<int>(w.idx);
}

std::vector<Item> parse_items(std::span<const uint8_t> block) {
  std::vector<Item> items;
  size_t i = 0;
  const auto next = [&] {
    if (i >= block.size()) throw std::runtime_error("block cut off");
    return block[i++];
  };
  while (i < block.size()) {
    const unsigned ctrl = next() | (next() << 8);
    // The last group may be short; the block's end closes it, not a count.
    for (unsigned mask = 0x8000; mask != 0 && i < block.size(); mask >>= 1) {
      if ((ctrl & mask) == 0) {
        const uint8_t b = next();
        items.push_back({'L', 1, 0, b});
        continue;
      }
      const unsigned cmd = next();
      const unsigned kind = cmd >> 4, low = cmd & 0x0F;
      if (kind == 0) {
        const uint8_t b = next();
        items.push_back({'R', low + 3, 0, b});
      } else if (kind == 1) {
        const unsigned h = next();
        const uint8_t b = next();
        items.push_back({'R', low + 16 * h + 19, 0, b});
      } else {
        const unsigned distance = low + 16 * next() + 3;
        const unsigned count = kind == 2 ? next() + 16u : kind;
        items.push_back({'C', count, distance, 0});
      }
    }
  }
  return items;
}

Bytes mixed(size_t count, uint32_t seed) {
  test_support::Random gen(seed);
  Bytes out;
  // The last stretch can overshoot count by up to 4999 bytes, which resize cuts off.
  out.reserve(count + 5000);
  while (out.size() < count) {
    const auto choice = static_cast<unsigned>(gen() % 6);
    const size_t len = 1 + gen() % (choice == 0 ? 5000 : 300);
    if (choice == 0) {
      out.insert(out.end(), len, 0);
    } else if (choice == 1) {
      out.insert(out.end(), 1 + gen() % 20, static_cast<uint8_t>(gen()));
    } else if (choice <= 3 && out.size() > 3) {
      const size_t back = 3 + gen() % std::min<size_t>(out.size() - 2, 5000);
      const size_t from = out.size() - std::min(back, out.size());
      // When len exceeds the distance back, this rereads bytes it has just added, repeating the
      // pattern.
      for (size_t k = 0; k < len; ++k) out.push_back(out[from + k]);
    } else {
      for (size_t k = 0; k < len; ++k) out.push_back(static_cast<uint8_t>(gen() % 7));
    }
  }
  out.resize(count);
  return out;
}

long FailingSource::read(std::span<uint8_t> buf) {
  // A failed read consumes nothing, and the next call carries on from the same position.
  if (++reads_ == fail_on_) return -1;
  const size_t n = std::min(buf.size(), bytes_.size() - pos_);
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_), n, buf.begin());
  pos_ += n;
  return static_cast<long>(n);
}

bool FailingSink::write(std::span<const uint8_t> bytes) {
  // The refused bytes are not kept; later writes succeed again.
  if (++writes_ == fail_on_) return false;
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return true;
}

}  // namespace compress::testing

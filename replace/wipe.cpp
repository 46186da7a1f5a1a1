// The secure wipe: the pattern repeated in a large buffer, written over the
// whole file and synced before the file is closed.
#include "replace/wipe.h"

#include <algorithm>
#include <cstring>
#include <vector>


namespace replace {

const uint8_t kWipePattern[kWipePatternLen] = {
    'Q', 'U', 'A', 'R', 'D', 'E', 'L', ' ', 0xFE, ' ', 'Q', 'U', 'A', 'R', 'D', 'E',
    'L', ' ', 0xFE, ' ', 'Q', 'U', 'A', 'R', 'D', 'E', 'L', ' ', 0xFE, ' ', 'Q', 'U',
    'A', 'R', 'D', 'E', 'L', ' ', 0xFE, ' ', 'Q', 'U', 'A', 'R', 'D', 'E', 'L', ' ',
    0xFE, ' ', 'Q', 'U', 'A', 'R', 'D', 'E', 'L', ' ', 0xFE, ' ', 0x00};

namespace {

// Whole patterns per write: the buffer is a multiple of 61 bytes, so every
// write starts at the pattern's byte 0 and the bytes on disk are the pattern
// repeated from the file's start.
constexpr size_t kPatternsPerWrite = 4096;

// Bytes of the wipe between two starts of its write-back: the disk begins on
// them while the next are written, so the final sync finds less to do.
constexpr uint64_t kWritebackEvery = uint64_t{8} << 20;

// The pattern once, then doubled by copying what is already there until the
// block is full: a few large copies instead of a byte and a modulo each.
std::vector<uint8_t> repeated_pattern(size_t length) {
  std::vector<uint8_t> b(length);
  size_t filled = std::min(length, kWipePatternLen);
  std::memcpy(b.data(), kWipePattern, filled);
  while (filled < length) {
    const size_t n = std::min(filled, length - filled);
    std::memcpy(b.data() + filled, b.data(), n);
    filled += n;
  }
  return b;
}

const std::vector<uint8_t>& pattern_block() {
  static const std::vector<uint8_t> block = repeated_pattern(kWipePatternLen * kPatternsPerWrite);
  return block;
}

}  // namespace

Wiped wipe_file(plat::File& file, const std::function<void(uint64_t)>& written, Syncs syncs) {
  const plat::Result<uint64_t> size = file.size();
  if (!size) return {WipeResult::not_opened, size.status()};
  if (const plat::Status sought = file.seek(0); !sought) return {WipeResult::not_opened, sought};
  const std::vector<uint8_t>& block = pattern_block();
  uint64_t done = 0;
  uint64_t written_back = 0;  // the wipe's bytes whose write-back has started
  while (done < *size) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(*size - done, block.size()));
    if (const plat::Status wrote = file.write(std::span(block.data(), n)); !wrote) {
      return {WipeResult::failed, wrote};
    }
    done += n;
    if (written) written(done);
    if (done - written_back >= kWritebackEvery) {
      if (const plat::Status started = file.start_writeback(written_back, done - written_back); !started) {
        return {WipeResult::failed, started};
      }
      written_back = done;
    }
  }
  if (const plat::Status synced = syncs.file(file); !synced) return {WipeResult::failed, synced};
  return {};
}

Wiped wipefle(const std::string& fname, const std::function<void(uint64_t)>& written) {
  plat::Result<plat::File> file = plat::File::open(fname, plat::FileMode::update);
  if (!file) return {WipeResult::not_opened, file.status()};
  const Wiped wiped = wipe_file(*file, written);
  if (wiped == WipeResult::not_opened) return wiped;
  if (const plat::Status closed = file->close(); !closed) return {WipeResult::failed, closed};
  return wiped;
}

}  // namespace replace

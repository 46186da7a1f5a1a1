// The key block's place in a linked quardel.exe, read from its ELF symbol,
// section and program-header tables: the build's offsets tool and the key
// block carrier both find the block this way, in any copy of any build.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tools {

using Bytes = std::vector<uint8_t>;

// Why a file cannot be read as a program holding the block.
struct Failure {
  std::string what;
};

// Where the block stands: its virtual address and file offset.
struct Placement {
  uint64_t vaddr = 0;
  uint64_t offset = 0;
};

// The whole file, or nothing when it cannot be read.
[[nodiscard]] std::optional<Bytes> read_file(const std::string& path);

// The block's placement in `file`, checked: a 64-bit little-endian ELF file
// whose symbol names the block as a data object inside stored, loadable
// data, mapped by a segment from the same file bytes, covered by no
// relocation. Throws Failure otherwise. The bytes there are not looked at.
[[nodiscard]] Placement find_key_block(const Bytes& file);

}  // namespace tools

// Build tool: finds the key block in the linked quardel.exe, checks that the
// file holds the distribution block there as loadable, unrelocated bytes,
// and writes the two file offsets as a header for quarinit.exe.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "cipher/keyblock.h"
#include "tools/elf_keyblock.h"

namespace {

using tools::Bytes;
using tools::Failure;
using tools::Placement;
using tools::read_file;

void check_distribution_bytes(const Bytes& file, const Placement& place) {
  static constexpr cipher::KeyBlock kExpected = cipher::distribution_block();
  if (place.offset + cipher::kKeyBlockSize > file.size() ||
      std::memcmp(file.data() + place.offset, &kExpected, cipher::kKeyBlockSize) != 0) {
    throw Failure{"the file does not hold the distribution block at the offsets"};
  }
}

std::string header_text(const Placement& place) {
  std::ostringstream out;
  out << "// The key block's file offsets in quardel.exe, read from the linked program\n"
      << "// by tools/keyblock_offsets at build time.\n"
      << "#pragma once\n\n"
      << "namespace quarinit {\n\n"
      << "inline constexpr long kCheckOffset = " << place.offset << ";\n"
      << "inline constexpr long kMutateOffset = " << place.offset + cipher::kCheckSize << ";\n\n"
      << "}  // namespace quarinit\n";
  return out.str();
}

// Rewrites the header only when it changes, so quarinit.exe is rebuilt only
// when the block has moved.
bool write_if_changed(const std::string& path, const std::string& text) {
  if (const auto old = read_file(path); old && std::string(old->begin(), old->end()) == text) {
    return true;
  }
  const std::string temp = path + ".tmp";
  std::ofstream out(temp, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out || std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: keyblock_offsets <quardel.exe> <output header>\n");
    return 2;
  }
  const std::string exe = argv[1];
  const auto file = read_file(exe);
  if (!file) {
    std::fprintf(stderr, "keyblock_offsets: cannot read %s\n", exe.c_str());
    return 1;
  }
  try {
    const Placement place = tools::find_key_block(*file);
    check_distribution_bytes(*file, place);
    if (!write_if_changed(argv[2], header_text(place))) {
      std::fprintf(stderr, "keyblock_offsets: cannot write %s\n", argv[2]);
      return 1;
    }
  } catch (const Failure& failure) {
    std::fprintf(stderr, "keyblock_offsets: %s: %s\n", exe.c_str(), failure.what.c_str());
    return 1;
  }
  return 0;
}

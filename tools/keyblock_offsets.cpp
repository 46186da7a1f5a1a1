// Build tool: finds the key block in the linked quardel.exe through its ELF
// symbol, section and program-header tables, checks that the file holds the
// distribution block there as loadable, unrelocated bytes, and writes the two
// file offsets as a header for quarinit.exe.
#include <elf.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cipher/keyblock.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies a T out of the file at `offset`, or nothing when it does not fit.
template <typename T>
std::optional<T> read_at(const Bytes& file, uint64_t offset) {
  if (offset > file.size() || file.size() - offset < sizeof(T)) return std::nullopt;
  T value;
  std::memcpy(&value, file.data() + offset, sizeof(T));
  return value;
}

// The i-th of `count` table entries of `entsize` bytes starting at `offset`.
template <typename T>
std::optional<T> entry_at(const Bytes& file, uint64_t offset, uint64_t entsize, uint64_t i) {
  if (entsize < sizeof(T)) return std::nullopt;
  return read_at<T>(file, offset + i * entsize);
}

struct Failure {
  std::string what;
};

// Where the block stands: its virtual address and file offset.
struct Placement {
  uint64_t vaddr = 0;
  uint64_t offset = 0;
};

std::optional<Bytes> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

Elf64_Ehdr checked_header(const Bytes& file) {
  const auto ehdr = read_at<Elf64_Ehdr>(file, 0);
  if (!ehdr || std::memcmp(ehdr->e_ident, ELFMAG, SELFMAG) != 0) throw Failure{"not an ELF file"};
  if (ehdr->e_ident[EI_CLASS] != ELFCLASS64 || ehdr->e_ident[EI_DATA] != ELFDATA2LSB) {
    throw Failure{"not a 64-bit little-endian ELF file"};
  }
  return *ehdr;
}

std::vector<Elf64_Shdr> sections(const Bytes& file, const Elf64_Ehdr& ehdr) {
  std::vector<Elf64_Shdr> out;
  for (uint64_t i = 0; i < ehdr.e_shnum; ++i) {
    const auto shdr = entry_at<Elf64_Shdr>(file, ehdr.e_shoff, ehdr.e_shentsize, i);
    if (!shdr) throw Failure{"section header table runs past the file"};
    out.push_back(*shdr);
  }
  return out;
}

std::string name_at(const Bytes& file, const Elf64_Shdr& strtab, uint32_t index) {
  if (index >= strtab.sh_size || strtab.sh_offset + strtab.sh_size > file.size()) return {};
  const char* start = reinterpret_cast<const char*>(file.data() + strtab.sh_offset + index);
  return std::string(start, strnlen(start, strtab.sh_size - index));
}

// The block's symbol from the static symbol table.
Elf64_Sym find_symbol(const Bytes& file, const std::vector<Elf64_Shdr>& shdrs) {
  for (const Elf64_Shdr& table : shdrs) {
    if (table.sh_type != SHT_SYMTAB || table.sh_link >= shdrs.size()) continue;
    const Elf64_Shdr& strtab = shdrs[table.sh_link];
    const uint64_t count = table.sh_entsize == 0 ? 0 : table.sh_size / table.sh_entsize;
    for (uint64_t i = 0; i < count; ++i) {
      const auto sym = entry_at<Elf64_Sym>(file, table.sh_offset, table.sh_entsize, i);
      if (!sym) throw Failure{"symbol table runs past the file"};
      if (name_at(file, strtab, sym->st_name) == cipher::kKeyBlockSymbol) return *sym;
    }
  }
  throw Failure{std::string("no symbol ") + cipher::kKeyBlockSymbol + " (stripped?)"};
}

// The block's section must be stored in the file and loaded from it.
Placement place_in_section(const Elf64_Sym& sym, const std::vector<Elf64_Shdr>& shdrs) {
  if (ELF64_ST_TYPE(sym.st_info) != STT_OBJECT) throw Failure{"the block is not a data object"};
  if (sym.st_size < cipher::kKeyBlockSize) throw Failure{"the block's symbol is too small"};
  if (sym.st_shndx == SHN_UNDEF || sym.st_shndx >= shdrs.size()) {
    throw Failure{"the block lies in no section of the file"};
  }
  const Elf64_Shdr& sec = shdrs[sym.st_shndx];
  if (sec.sh_type != SHT_PROGBITS || (sec.sh_flags & SHF_ALLOC) == 0) {
    throw Failure{"the block's section is not stored, loadable data"};
  }
  if (sym.st_value < sec.sh_addr || sym.st_value - sec.sh_addr > sec.sh_size ||
      sec.sh_size - (sym.st_value - sec.sh_addr) < cipher::kKeyBlockSize) {
    throw Failure{"the block does not lie inside its section"};
  }
  return Placement{sym.st_value, sec.sh_offset + (sym.st_value - sec.sh_addr)};
}

// The loader must map the same file bytes at the block's address.
void check_segment(const Bytes& file, const Elf64_Ehdr& ehdr, const Placement& place) {
  for (uint64_t i = 0; i < ehdr.e_phnum; ++i) {
    const auto ph = entry_at<Elf64_Phdr>(file, ehdr.e_phoff, ehdr.e_phentsize, i);
    if (!ph) throw Failure{"program header table runs past the file"};
    if (ph->p_type != PT_LOAD || place.vaddr < ph->p_vaddr) continue;
    const uint64_t into = place.vaddr - ph->p_vaddr;
    if (into > ph->p_filesz || ph->p_filesz - into < cipher::kKeyBlockSize) continue;
    if (ph->p_offset + into != place.offset) throw Failure{"segment and section disagree"};
    return;
  }
  throw Failure{"no loadable segment maps the block from the file"};
}

// No relocation may rewrite any byte of the block at load time.
void check_no_relocation(const Bytes& file, const std::vector<Elf64_Shdr>& shdrs,
                         const Placement& place) {
  for (const Elf64_Shdr& sec : shdrs) {
    if (sec.sh_type != SHT_RELA && sec.sh_type != SHT_REL) continue;
    if (sec.sh_entsize == 0) continue;
    for (uint64_t i = 0; i < sec.sh_size / sec.sh_entsize; ++i) {
      // Rel and Rela both begin with r_offset.
      const auto rel = entry_at<Elf64_Rel>(file, sec.sh_offset, sec.sh_entsize, i);
      if (!rel) throw Failure{"relocation table runs past the file"};
      if (rel->r_offset + 8 > place.vaddr && rel->r_offset < place.vaddr + cipher::kKeyBlockSize) {
        throw Failure{"a relocation covers the block"};
      }
    }
  }
}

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
    const Elf64_Ehdr ehdr = checked_header(*file);
    const std::vector<Elf64_Shdr> shdrs = sections(*file, ehdr);
    const Placement place = place_in_section(find_symbol(*file, shdrs), shdrs);
    check_segment(*file, ehdr, place);
    check_no_relocation(*file, shdrs, place);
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

// Finding the key block through a program's ELF tables.
#include "tools/elf_keyblock.h"

#include <elf.h>

#include <array>
#include <cstring>
#include <fstream>

#include "cipher/keyblock.h"

namespace tools {

namespace {

// Copies a T out of the file at `offset`, or nothing when it does not fit.
template <typename T>
std::optional<T> read_at(const Bytes& file, uint64_t offset) {
  // The offset is compared first, so the subtraction cannot wrap below zero. In a 100-byte file a
  // 64-byte T fits at offset 36, where exactly 64 bytes remain, but not at 37.
  if (offset > file.size() || file.size() - offset < sizeof(T)) return std::nullopt;
  T value;
  // Copied rather than cast, because a table may start at an offset that is not aligned for T.
  std::memcpy(&value, file.data() + offset, sizeof(T));
  return value;
}

// The i-th of `count` table entries of `entsize` bytes starting at `offset`.
template <typename T>
std::optional<T> entry_at(const Bytes& file, uint64_t offset, uint64_t entsize, uint64_t i) {
  // A larger entry is accepted: its leading bytes are read as T and the stride stays `entsize`. A
  // smaller one would make the read spill into the next entry.
  if (entsize < sizeof(T)) return std::nullopt;
  return read_at<T>(file, offset + i * entsize);
}

// Must run before any table is read: the other functions copy Elf64 structures straight from the
// bytes without swapping, which holds only for this class and byte order.
Elf64_Ehdr checked_header(const Bytes& file) {
  const auto ehdr = read_at<Elf64_Ehdr>(file, 0);
  if (!ehdr || std::memcmp(ehdr->e_ident, ELFMAG, SELFMAG) != 0) throw Failure{"not an ELF file"};
  if (ehdr->e_ident[EI_CLASS] != ELFCLASS64 || ehdr->e_ident[EI_DATA] != ELFDATA2LSB) {
    throw Failure{"not a 64-bit little-endian ELF file"};
  }
  return *ehdr;
}

// Keeps the file's order, null section included, so sh_link and st_shndx can index the result
// directly.
std::vector<Elf64_Shdr> sections(const Bytes& file, const Elf64_Ehdr& ehdr) {
  std::vector<Elf64_Shdr> out;
  for (uint64_t i = 0; i < ehdr.e_shnum; ++i) {
    const auto shdr = entry_at<Elf64_Shdr>(file, ehdr.e_shoff, ehdr.e_shentsize, i);
    if (!shdr) throw Failure{"section header table runs past the file"};
    out.push_back(*shdr);
  }
  return out;
}

// An index outside the string table gives an empty name instead of a Failure, so one odd symbol
// does not by itself end the search.
std::string name_at(const Bytes& file, const Elf64_Shdr& strtab, uint32_t index) {
  if (index >= strtab.sh_size || strtab.sh_offset + strtab.sh_size > file.size()) return {};
  const char* start = reinterpret_cast<const char*>(file.data() + strtab.sh_offset + index);
  // The length limit stops an unterminated name at the table's end: index 10 in a 16-byte table
  // reads at most 6 bytes.
  return std::string(start, strnlen(start, strtab.sh_size - index));
}

// The block's symbol from the static symbol table.
Elf64_Sym find_symbol(const Bytes& file, const std::vector<Elf64_Shdr>& shdrs) {
  for (const Elf64_Shdr& table : shdrs) {
    if (table.sh_type != SHT_SYMTAB || table.sh_link >= shdrs.size()) continue;
    const Elf64_Shdr& strtab = shdrs[table.sh_link];
    // A zero entry size counts as an empty table, which avoids dividing by zero.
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
  // A SHT_NOBITS section such as .bss has an address but no bytes in the file, so no file offset
  // could be derived for it.
  if (sec.sh_type != SHT_PROGBITS || (sec.sh_flags & SHF_ALLOC) == 0) {
    throw Failure{"the block's section is not stored, loadable data"};
  }
  if (sym.st_value < sec.sh_addr || sym.st_value - sec.sh_addr > sec.sh_size ||
      sec.sh_size - (sym.st_value - sec.sh_addr) < cipher::kKeyBlockSize) {
    throw Failure{"the block does not lie inside its section"};
  }
  // The distance into the section is the same in memory and in the file: with sh_addr 0x4000,
  // sh_offset 0x3000 and a symbol at 0x4020, the offset is 0x3020.
  return Placement{sym.st_value, sec.sh_offset + (sym.st_value - sec.sh_addr)};
}

// The loader must map the same file bytes at the block's address.
void check_segment(const Bytes& file, const Elf64_Ehdr& ehdr, const Placement& place) {
  for (uint64_t i = 0; i < ehdr.e_phnum; ++i) {
    const auto ph = entry_at<Elf64_Phdr>(file, ehdr.e_phoff, ehdr.e_phentsize, i);
    if (!ph) throw Failure{"program header table runs past the file"};
    if (ph->p_type != PT_LOAD || place.vaddr < ph->p_vaddr) continue;
    const uint64_t into = place.vaddr - ph->p_vaddr;
    // Measured against p_filesz, not p_memsz, since the loader fills the rest of a segment with
    // zeros instead of file bytes.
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
      // Overlap test that counts each relocation as 8 bytes wide. For a block at 0x4000, one at
      // 0x3ff8 ends just before it and passes, while one at 0x3ff9 reaches its first byte and
      // fails.
      if (rel->r_offset + 8 > place.vaddr && rel->r_offset < place.vaddr + cipher::kKeyBlockSize) {
        throw Failure{"a relocation covers the block"};
      }
    }
  }
}

}  // namespace

// Read in large pieces rather than a byte at a time: a program is tens of
// megabytes, and a sanitized build of this tool reads each byte slowly.
std::optional<Bytes> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  Bytes bytes;
  std::array<char, size_t{1} << 16> piece;
  while (in.read(piece.data(), piece.size()) || in.gcount() > 0) {
    bytes.insert(bytes.end(), piece.data(), piece.data() + in.gcount());
  }
  if (in.bad()) return std::nullopt;  // a directory opens, then fails to read
  return bytes;
}

// The placement comes from the symbol and its section alone; the two checks after it only throw or
// let it stand, and both need its address first.
Placement find_key_block(const Bytes& file) {
  const Elf64_Ehdr ehdr = checked_header(file);
  const std::vector<Elf64_Shdr> shdrs = sections(file, ehdr);
  const Placement place = place_in_section(find_symbol(file, shdrs), shdrs);
  check_segment(file, ehdr, place);
  check_no_relocation(file, shdrs, place);
  return place;
}

}  // namespace tools

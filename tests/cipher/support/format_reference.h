// Shared pieces of the tests of the format and the streams: host files
// written and read without the platform layer, pieces of odd sizes, and an
// in-memory reference of the encrypted file format.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compress/stream.h"
#include "platform/file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_keys.h"

namespace cipher_test {

using Bytes = std::vector<uint8_t>;

using TempDir = test_support::TempDir;

// The key text of a five-character code, through cnvert and the key text rule.
[[nodiscard]] std::array<uint8_t, 6> key_text_of(const std::string& code);

// Host files, written and read without the platform layer (so that fault
// counts and the observer see only the roads' operations).
void write_file(const std::string& path, const Bytes& bytes);
[[nodiscard]] Bytes read_file(const std::string& path);
[[nodiscard]] std::vector<std::string> list_dir(const std::string& path);  // sorted names

// Piece sizes around the file streams' buffer and the read-back's chunk:
// tiny records, blocks, and pieces larger than a buffer that go straight
// through.
inline constexpr size_t kPieceSizes[] = {2, 16384, 5, 70000, 1, 65536, 3, 200000, 131073};
// Writes `data` to `sink` in the sizes above; false at the first refusal.
[[nodiscard]] bool write_in_pieces(compress::ByteSink& sink, const Bytes& data);
// Reads `source` in the sizes above until a read comes back short (the
// end); none when a read fails.
[[nodiscard]] std::optional<Bytes> read_in_pieces(compress::ByteSource& source);

// A new, empty file in a directory of its own, open for reading and writing.
struct NewFile {
  TempDir dir;
  plat::File file;
  NewFile();
  [[nodiscard]] std::string path() const { return dir / "out"; }
};

// The encrypted file the format's rules give for `plain`: signature, check
// block and the container enciphered byte by byte.
[[nodiscard]] Bytes encrypted_by_rule(const Bytes& plain, const test_support::TestKeys& keys,
                                      const std::array<uint8_t, 6>& offptr);
// Decodes an encrypted file in memory; empty when the signature or the code
// does not match or the container is damaged.
[[nodiscard]] std::optional<Bytes> decode_in_memory(const Bytes& encrypted, const test_support::TestKeys& keys,
                                                    const std::array<uint8_t, 6>& offptr);
}  // namespace cipher_test

// Whether a file on disk is encrypted, and in which format: the one answer
// the menu and the command line take, from the file's first bytes, with the
// failures of its open and read as values.
#include "cipher/either_file.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "tests/cipher/support/format_reference.h"
#include "tests/support/file_faults.h"
#include "tests/support/samples.h"
#include "tests/support/temp_dir.h"

namespace {

using cipher::FileFormat;
using cipher_test::Bytes;

// Runs cipher::format_of_file on files in a temporary directory, both by path and on an open file.
// The cases cover whole, cut and altered signatures, failures of the open and the read, and the
// position an open file is left at. with_tail() puts filler after a signature, to show that
// content behind it does not change the answer.
Bytes with_tail(Bytes head, size_t tail) {
  head.resize(head.size() + tail, 0x55);
  return head;
}

const Bytes kCompatible = {0x3A, 0x2D, 0x28, 0x1A, 0x40};
// Taken from the cipher's own constant, so these cases follow a change of it; the compatible bytes
// above are spelled out and would fail instead.
const Bytes kModern(std::begin(cipher::modern::kSignature), std::end(cipher::modern::kSignature));

TEST(FormatOfFile, TellsBothFormatsAndPlainFilesByTheirFirstBytes) {
  test_support::TempDir dir;
  const struct {
    const char* label;
    Bytes bytes;
    FileFormat expected;
  } cases[] = {
      {"compatible file", with_tail(kCompatible, 75), FileFormat::compatible},
      {"compatible signature alone", kCompatible, FileFormat::compatible},
      {"compatible signature cut", Bytes(kCompatible.begin(), kCompatible.end() - 1), FileFormat::neither},
      {"a zero in the compatible signature", Bytes{0x3A, 0x00, 0x28, 0x1A, 0x40, 1, 2}, FileFormat::neither},
      {"modern file", with_tail(kModern, 100), FileFormat::modern},
      {"modern signature alone", kModern, FileFormat::modern},
      {"modern signature cut", Bytes(kModern.begin(), kModern.end() - 1), FileFormat::neither},
      {"plain text", test_support::text_sample(300), FileFormat::neither},
      {"empty", {}, FileFormat::neither},
  };
  // Each row rewrites the same path, so it relies on write_file replacing the old content: the
  // 5-byte signature alone comes after an 80-byte file.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    cipher_test::write_file(dir / "file", c.bytes);
    const plat::Result<FileFormat> format = cipher::format_of_file(dir / "file");
    // An empty or cut file must still be a success whose value is `neither`, not an error. A
    // failure here ends the whole test, so later rows do not run.
    ASSERT_TRUE(format) << format.status().error;
    EXPECT_EQ(*format, c.expected);
  }
}

TEST(FormatOfFile, GivesTheFailureOfItsOpenOrRead) {
  test_support::TempDir dir;
  cipher_test::write_file(dir / "file", with_tail(kModern, 10));
  EXPECT_EQ(cipher::format_of_file(dir / "missing").status(), (plat::Status{plat::FileOp::open, ENOENT}));
  // A directory has to be refused at the open, with its own refusal kind, rather than fail later
  // at the read.
  EXPECT_EQ(cipher::format_of_file(dir.path()).status(),
            (plat::Status{plat::FileOp::open, EISDIR, plat::Refusal::directory}));
  // Armed just before the call, so that the first read it makes is the one that fails; the file
  // itself holds a whole modern signature.
  plat::fault::fail_nth(plat::FileOp::read, 1);
  EXPECT_EQ(cipher::format_of_file(dir / "file").status(), (plat::Status{plat::FileOp::read, EIO}));
  EXPECT_EQ(*cipher::format_of_file(dir / "file"), FileFormat::modern) << "the fault was the first read only";
}

// An open file is read from its start, wherever it stands, and stays there.
TEST(FormatOfFile, ReadsAnOpenFileFromItsStartAndLeavesItsPosition) {
  test_support::TempDir dir;
  Bytes bytes = kCompatible;
  for (uint8_t k = 0; k < 20; ++k) bytes.push_back(k);  // byte 5 + k is k
  cipher_test::write_file(dir / "file", bytes);
  plat::Result<plat::File> file = plat::File::open(dir / "file", plat::FileMode::read);
  ASSERT_TRUE(file);
  // Position 12 is behind the 5-byte signature: reading from there would meet 7, 8, 9 and so on,
  // and could not give `compatible`.
  ASSERT_TRUE(file->seek(12));
  const plat::Result<FileFormat> format = cipher::format_of_file(*file);
  ASSERT_TRUE(format);
  EXPECT_EQ(*format, FileFormat::compatible);
  std::array<uint8_t, 4> next{};
  ASSERT_EQ(*file->read_full(next), 4u);
  // Byte 12 holds 12 - 5 = 7. Had the call left the position just after the signature, this read
  // would give 0, 1, 2, 3.
  EXPECT_EQ(next, (std::array<uint8_t, 4>{7, 8, 9, 10})) << "bytes 12 to 15";
}

}  // namespace

// Temporary drives: each letter on a fresh directory of its own, the first
// current at its root, the helpers writing where the DOS view reads, and
// everything gone, with the default drive back, afterwards.
#include "tests/support/temp_drives.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dos.h"

namespace {

namespace fs = std::filesystem;

// Checks drives from both sides: what the helpers write through the host is looked up through the
// DOS layer, and the process directory is compared before, during and after. The roots are copied
// to variables outside the inner block, so that their removal can be checked once the drives
// object is gone.
TEST(TempDrives, MapsFreshDirectoriesAndRemovesThemWithTheDefaultDriveBack) {
  const fs::path start = fs::current_path();
  fs::path c_root, d_root;
  {
    const test_support::TempDrives drives("CD");
    c_root = drives.root('C');
    d_root = drives.root('D');
    EXPECT_NE(c_root, d_root);
    EXPECT_TRUE(fs::is_empty(c_root));
    EXPECT_TRUE(fs::is_empty(d_root));
    EXPECT_EQ(dos::current_drive(), 2);
    EXPECT_EQ(dos::current_dir(2), std::optional<std::string>(""));
    EXPECT_EQ(fs::current_path(), c_root);

    // The zero in the middle would cut the data short if it were handled as a C string.
    const std::vector<uint8_t> bytes = {'a', 0, 'z'};
    drives.write("DATA.BIN", bytes);
    drives.file('D', "FILE.TXT", 5);
    drives.dir('D', "SUB/DEEPER");
    EXPECT_EQ(drives.read("DATA.BIN"), bytes);
    EXPECT_EQ(drives.host("DATA.BIN"), c_root / "DATA.BIN");
    const auto found = dos::host_path_of("D:\\FILE.TXT");
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (d_root / "FILE.TXT").string());
    EXPECT_EQ(fs::file_size(d_root / "FILE.TXT"), 5u);
    EXPECT_TRUE(fs::is_directory(d_root / "SUB" / "DEEPER"));
    // Only the first drive is listed, so the file and directory made on D: do not appear.
    EXPECT_EQ(drives.names(), (std::vector<std::string>{"DATA.BIN"}));
    EXPECT_THROW((void)drives.root('E'), std::out_of_range);
  }
  EXPECT_FALSE(fs::exists(c_root));
  EXPECT_FALSE(fs::exists(d_root));
  EXPECT_EQ(fs::current_path(), start);
  EXPECT_EQ(dos::current_drive(), 2);
  EXPECT_FALSE(dos::host_path_of("D:\\FILE.TXT"));
}

TEST(TempDrives, ALetterGivenTwiceIsRefusedAndMapsNothing) {
  const fs::path start = fs::current_path();
  // The second C is refused while the list is being built, before anything is mapped, so the
  // process has not moved.
  EXPECT_THROW(test_support::TempDrives("CC"), std::invalid_argument);
  EXPECT_EQ(fs::current_path(), start);
  EXPECT_FALSE(dos::host_path_of("D:\\X"));
}

}  // namespace

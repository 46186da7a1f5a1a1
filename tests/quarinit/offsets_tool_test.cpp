// The offsets tool: it finds the block in a linked quardel.exe and fails the
// build when the file does not hold the distribution block where it says.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "quarinit/keyblock_offsets.h"
#include "tests/quarinit/support/child.h"
#include "tests/support/terminal_session.h"

namespace quarinit {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

// Runs the tool on `exe`; its exit status and the header it wrote.
std::pair<int, std::string> run_tool(const fs::path& exe, const fs::path& header) {
  const std::string cmd = test_support::shell_quote(testing::built("tools/keyblock_offsets")) +
                          " " + test_support::shell_quote(exe) + " " +
                          test_support::shell_quote(header) + " 2>/dev/null";
  const int status = std::system(cmd.c_str());
  std::ifstream in(header);
  return {WEXITSTATUS(status), {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}};
}

TEST(OffsetsTool, WritesTheOffsetsOfTheBuiltBlock) {
  testing::TempDir dir;
  const auto [status, header] = run_tool(testing::built("quardel.exe"), dir / "offsets.h");
  EXPECT_EQ(status, 0);
  EXPECT_NE(header.find("kCheckOffset = " + std::to_string(kCheckOffset) + ";"), std::string::npos);
  EXPECT_NE(header.find("kMutateOffset = " + std::to_string(kCheckOffset + 51) + ";"),
            std::string::npos);
}

TEST(OffsetsTool, RefusesFilesThatDoNotHoldTheDistributionBlock) {
  testing::TempDir dir;
  const Bytes dist = testing::distribution_copy();
  struct Case {
    const char* name;
    size_t at;
  };
  for (const Case& c : {Case{"phrase changed", static_cast<size_t>(kCheckOffset)},
                        Case{"a zero of the table changed", static_cast<size_t>(kMutateOffset) + 9999}}) {
    Bytes patched = dist;
    patched[c.at] ^= 0x5A;
    testing::write_bytes(dir / "patched.exe", patched);
    EXPECT_NE(run_tool(dir / "patched.exe", dir / "out.h").first, 0) << c.name;
    EXPECT_FALSE(fs::exists(dir / "out.h")) << c.name;
  }

  fs::copy_file(testing::built("quardel.exe"), dir / "stripped.exe");
  ASSERT_EQ(std::system(("strip '" + (dir / "stripped.exe") + "'").c_str()), 0);
  EXPECT_NE(run_tool(dir / "stripped.exe", dir / "out.h").first, 0) << "no symbol table";

  testing::write_bytes(dir / "short.exe", Bytes(dist.begin(), dist.begin() + 64));
  EXPECT_NE(run_tool(dir / "short.exe", dir / "out.h").first, 0) << "cut short";
  EXPECT_FALSE(fs::exists(dir / "out.h"));
}

// A header that cannot be written (the file size limit stops the write at
// the close) fails the tool, leaves no temporary file and keeps the header
// that was there, if any.
TEST(OffsetsTool, AFailedWriteLeavesNoTemporaryAndKeepsTheOldHeader) {
  testing::TempDir dir;
  for (const char* old : {"", "// an older header\n"}) {
    SCOPED_TRACE(old);
    const fs::path header = dir / "out.h";
    if (*old != '\0') std::ofstream(header) << old;
    const std::string cmd = "trap '' XFSZ; ulimit -f 0; exec '" +
                            testing::built("tools/keyblock_offsets").string() + "' '" +
                            testing::built("quardel.exe").string() + "' '" + header.string() +
                            "' 2>/dev/null";
    EXPECT_EQ(WEXITSTATUS(std::system(cmd.c_str())), 1);
    EXPECT_FALSE(fs::exists(header.string() + ".tmp"));
    if (*old == '\0') {
      EXPECT_FALSE(fs::exists(header));
    } else {
      std::ifstream in(header);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), old);
    }
  }
}

// A directory where the header should go is a failure the tool reports,
// not an abort, and it stays an empty directory.
TEST(OffsetsTool, ADirectoryInPlaceOfTheHeaderIsReportedAndLeftAlone) {
  testing::TempDir dir;
  const fs::path header = dir / "out.h";
  fs::create_directory(header);
  const std::string cmd = test_support::shell_quote(testing::built("tools/keyblock_offsets")) + " " +
                          test_support::shell_quote(testing::built("quardel.exe")) + " " +
                          test_support::shell_quote(header) + " 2>/dev/null";
  const int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_TRUE(fs::is_empty(header));
  EXPECT_FALSE(fs::exists(header.string() + ".tmp"));
}

}  // namespace
}  // namespace quarinit

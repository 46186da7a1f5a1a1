// The chosen file, resolved once: from a DOS path through aliases to the real
// name, or from a command-line argument with its directory resolved and its
// own name taken as it is; and the names shown beside it.
#include "platform/chosen_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/dos.h"
#include "tests/support/temp_drives.h"

namespace {

namespace fs = std::filesystem;

class ChosenFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(drives_.root('C'));
    fs::create_directory(root_ / "My Documents");
    std::ofstream(root_ / "My Documents" / "a letter.txt") << "dear";
    std::ofstream(root_ / "PLAIN.TXT") << "x";
  }
  void TearDown() override {
    if (!moved_from_.empty()) fs::current_path(moved_from_);
  }
  // Makes `dir` current, as the directory a command line was given in.
  void enter(const fs::path& dir) {
    moved_from_ = fs::current_path();
    fs::current_path(dir);
  }

  test_support::TempDrives drives_;
  fs::path root_;
  fs::path moved_from_;
};

TEST_F(ChosenFileTest, ADosPathResolvesOnceToTheHostPathAndTheRealName) {
  const std::optional<std::string> alias = dos::dos_path_of((root_ / "My Documents" / "a letter.txt").string());
  ASSERT_TRUE(alias);
  const plat::Result<plat::ChosenFile> chosen = plat::choose_dos_path(*alias);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->shown, *alias);
  EXPECT_EQ(chosen->shown_dir, alias->substr(0, alias->rfind('\\') + 1));
  EXPECT_EQ(chosen->host_path, (root_ / "My Documents" / "a letter.txt").string());
  EXPECT_EQ(chosen->host_dir, (root_ / "My Documents").string());
  EXPECT_EQ(chosen->real_name, "a letter.txt");
  EXPECT_TRUE(chosen->alias);
  EXPECT_EQ(chosen->shown_beside("a letter.$$$"), chosen->shown_dir + "a letter.$$$");

  const plat::Result<plat::ChosenFile> plain = plat::choose_dos_path("C:\\PLAIN.TXT");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->real_name, "PLAIN.TXT");
  EXPECT_FALSE(plain->alias);
  EXPECT_EQ(plain->shown_dir, "C:\\");

  EXPECT_EQ(plat::choose_dos_path("C:\\NOSUCH.TXT").status(), (plat::Status{plat::FileOp::stat, ENOENT}));
  EXPECT_EQ(plat::choose_dos_path("Q:\\X").status(), (plat::Status{plat::FileOp::stat, ENODEV}));
}

TEST_F(ChosenFileTest, AnArgumentResolvesItsDirectoryAndTakesItsOwnNameAsItIs) {
  fs::create_directory_symlink(root_ / "My Documents", root_ / "docs");
  fs::create_symlink(root_ / "PLAIN.TXT", root_ / "plain.lnk");
  enter(root_);
  const struct {
    const char* argument;
    fs::path host;
    const char* shown_dir;
  } cases[] = {
      {"PLAIN.TXT", root_ / "PLAIN.TXT", ""},
      {"docs/a letter.txt", root_ / "My Documents" / "a letter.txt", "docs/"},  // the link in the directory followed
      {"./plain.lnk", root_ / "plain.lnk", "./"},                               // the link as the last part kept
      {"docs/../PLAIN.TXT", root_ / "PLAIN.TXT", "docs/../"},
      {"docs/", root_ / "My Documents", "docs/"},  // a directory, resolved whole
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    const plat::Result<plat::ChosenFile> chosen = plat::choose_argument(c.argument);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->shown, c.argument);
    EXPECT_EQ(chosen->shown_dir, c.shown_dir);
    EXPECT_EQ(chosen->host_path, c.host.string());
    EXPECT_EQ(chosen->host_dir, c.host.parent_path().string());
    EXPECT_EQ(chosen->real_name, c.host.filename().string());
    EXPECT_FALSE(chosen->alias);
  }
  EXPECT_EQ(plat::choose_argument("").status(), (plat::Status{plat::FileOp::stat, ENOENT}));
  EXPECT_EQ(plat::choose_argument("nosuch/x").status(), (plat::Status{plat::FileOp::stat, ENOENT}));
}

}  // namespace

// keyblock_carry on its own: the answers of fingerprint and same, and every
// refusal of move, which must leave no file behind and touch no existing one.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/terminal_session.h"

namespace {

namespace fs = std::filesystem;
using test_support::shell_quote;

const fs::path kBuild = QUARDEL_BUILD_DIR;
const fs::path kDist = kBuild / "quardel.exe";
const fs::path kVariant = kBuild / "tests/launcher/quardel_variant.exe";

std::string q(const fs::path& p) { return shell_quote(p.string()); }

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the helper; its exit status, and what it printed in `out`.
int carry(const std::string& args, std::string* out = nullptr) {
  const test_support::TempDir scratch;
  const std::string printed = scratch / "out.txt";
  const std::string cmd =
      q(kBuild / "keyblock_carry") + " " + args + " >" + q(printed) + " 2>/dev/null";
  const int status = std::system(cmd.c_str());
  // Assigned whatever the status was, so a call that prints nothing also clears the text of an
  // earlier call; the first test reuses `print` this way.
  if (out != nullptr) *out = read_text(printed);
  // system() returns a wait status that has to be unpacked. No exit status can be -1, so an
  // abnormal end never matches an expected answer.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An initialized copy of the build's program in `dir`.
fs::path initialized_copy(const test_support::TempDir& dir) {
  const fs::path home = dir / "mine";
  fs::create_directories(home);
  fs::copy_file(kDist, home / "quardel.exe");
  fs::permissions(home / "quardel.exe", fs::perms::owner_all);
  // quarinit.exe gets no path and works on the quardel.exe of its current directory. The cd
  // happens in the child shell, so the test's own directory stays as it was.
  EXPECT_EQ(std::system(("cd " + q(home) + " && " + q(kBuild / "quarinit.exe") + " >/dev/null")
                            .c_str()),
            0);
  return home / "quardel.exe";
}

TEST(KeyblockCarry, FingerprintAndSameAnswerForCopiesAndPrograms) {
  test_support::TempDir dir;
  const fs::path mine = initialized_copy(dir);
  std::string print;
  EXPECT_EQ(carry("fingerprint " + q(mine), &print), 0);
  // Sixteen characters of fingerprint and the newline after them.
  EXPECT_EQ(print.size(), 17u) << print;
  EXPECT_EQ(carry("fingerprint " + q(kDist), &print), 1) << "a distribution copy has none";
  EXPECT_EQ(print, "");
  std::ofstream(dir / "text.exe") << "not a program";
  EXPECT_EQ(carry("fingerprint " + q(dir / "text.exe")), 3);

  EXPECT_EQ(carry("same " + q(mine) + " " + q(kDist)), 0);
  EXPECT_EQ(carry("same " + q(kDist) + " " + q(kDist)), 0);
  EXPECT_EQ(carry("same " + q(mine) + " " + q(kVariant)), 1);
  EXPECT_EQ(carry("same " + q(mine) + " " + q(mine)), 1) << "a program is a distribution copy";
  EXPECT_EQ(carry("bogus"), 2);
}

TEST(KeyblockCarry, MoveRefusesWithoutLeavingOrTouchingAFile) {
  test_support::TempDir dir;
  const fs::path mine = initialized_copy(dir);
  fs::copy_file(kDist, dir / "stripped.exe");
  ASSERT_EQ(std::system(("strip " + q(dir / "stripped.exe")).c_str()), 0);
  struct Case {
    const char* name;
    fs::path copy;
    fs::path program;
  };
  // Each row spoils one argument and keeps the other usable, so a refusal points to the reason
  // named.
  const std::vector<Case> cases = {
      {"the copy is not initialized", kDist, kVariant},
      {"the program is not a distribution copy", mine, mine},
      {"the program has no symbol table", mine, dir / "stripped.exe"},
      {"the copy does not exist", dir / "none.exe", kVariant},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(carry("move " + q(c.copy) + " " + q(c.program) + " " + q(dir / "new.exe")), 3)
        << c.name;
    EXPECT_FALSE(fs::exists(dir / "new.exe")) << c.name;
  }

  std::ofstream(dir / "taken.exe") << "someone's file";
  // The same copy and program succeed below, so only the existing destination can be the cause
  // here.
  EXPECT_EQ(carry("move " + q(mine) + " " + q(kVariant) + " " + q(dir / "taken.exe")), 3);
  EXPECT_EQ(read_text(dir / "taken.exe"), "someone's file");

  ASSERT_EQ(carry("move " + q(mine) + " " + q(kVariant) + " " + q(dir / "new.exe")), 0);
  std::string before;
  std::string after;
  carry("fingerprint " + q(mine), &before);
  carry("fingerprint " + q(dir / "new.exe"), &after);
  EXPECT_EQ(after, before);
  // The copy itself did not match the variant in the test above; the moved file does.
  EXPECT_EQ(carry("same " + q(dir / "new.exe") + " " + q(kVariant)), 0);
  EXPECT_EQ((fs::status(dir / "new.exe").permissions() & fs::perms::all), fs::perms::owner_all);
}

}  // namespace

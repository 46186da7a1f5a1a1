// Copies of the built quardel.exe on a real terminal: the distribution copy
// shows the notice, a copy patched in place behaves as patched, an
// initialized copy leaves no core file behind, and the run script leads to an
// initialized personal copy that it never re-initializes.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "cipher/keyblock.h"
#include "quarinit/keyblock_offsets.h"
#include "tests/quarinit/support/child.h"
#include "tests/support/terminal_session.h"

namespace quarinit {
namespace {

namespace fs = std::filesystem;
using test_support::TmuxSession;
using testing::Bytes;
using testing::TempDir;

constexpr char kNotice[] = "This copy of Quardel has not been initialized.";
constexpr char kBrowser[] = "select a file to process";

std::string sh_quoted(const fs::path& p) { return test_support::shell_quote(p.string()); }

// Starts `exe` on a terminal in `dir`; returns whether the notice appeared,
// after leaving the program with Esc and checking that it ended normally.
bool shows_notice(const fs::path& exe, const fs::path& dir) {
  TmuxSession s(sh_quoted(exe), dir.string());
  const int shown = s.wait_for_either(kNotice, kBrowser, std::chrono::seconds(10));
  EXPECT_GE(shown, 0) << "neither the notice nor the browser:\n" << s.screen_text();
  s.send_keys({"Escape"});
  EXPECT_EQ(s.wait_for_exit(std::chrono::seconds(10)), 0);
  return shown == 0;
}

TEST(Copies, OnlyTheUnpatchedCopyShowsTheNotice) {
  TempDir dir;
  const Bytes dist = testing::distribution_copy();
  const auto m = static_cast<size_t>(kMutateOffset);
  struct Case {
    const char* name;
    Bytes file;
    bool notice;
  };
  Bytes digits_then_non_zero = dist;
  digits_then_non_zero[m + 10] = '9';
  Bytes first_digit_changed = dist;
  first_digit_changed[m] = 'X';
  const std::vector<Case> cases = {
      {"distribution copy", dist, true},
      {"11th table byte patched", digits_then_non_zero, false},
      {"first table byte patched", first_digit_changed, false},
  };
  for (const Case& c : cases) {
    const fs::path exe = dir / "quardel.exe";
    testing::write_bytes(exe, c.file);
    fs::permissions(exe, fs::perms::owner_all);
    EXPECT_EQ(shows_notice(exe, dir.path()), c.notice) << c.name;
  }

  testing::write_bytes(dir / "quardel.exe", dist);
  ASSERT_EQ(testing::run_in(dir.path(), testing::built("quarinit.exe")).status, 0);
  EXPECT_FALSE(shows_notice(dir / "quardel.exe", dir.path())) << "initialized by quarinit.exe";
}

// The issue this guards against: with core files allowed, a SIGQUIT while
// the code entry waits dumped a core holding the typed code into the user's
// directory.
TEST(Copies, AQuitSignalAtTheCodeScreenLeavesNoCoreFile) {
  TempDir dir;
  fs::create_directory(dir / "copy");
  fs::create_directory(dir / "work");
  testing::write_bytes(dir / "copy/quardel.exe", testing::distribution_copy());
  fs::permissions(dir / "copy/quardel.exe", fs::perms::owner_all);
  ASSERT_EQ(testing::run_in(dir / "copy", testing::built("quarinit.exe")).status, 0);
  testing::write_bytes(dir / "work/note.txt", Bytes(100, 'n'));

  // A subshell raises the core limit as far as it may, then becomes the program.
  TmuxSession s("(ulimit -c \"$(ulimit -H -c)\" && exec " + sh_quoted(dir / "copy/quardel.exe") + ")",
                dir / "work");
  ASSERT_TRUE(s.wait_for_text(kBrowser, std::chrono::seconds(10))) << s.screen_text();
  s.type("n");
  s.send_keys({"Enter"});
  ASSERT_TRUE(s.wait_for_text("Press the boxed key to make a selection")) << s.screen_text();
  s.type("1");
  ASSERT_TRUE(s.wait_for_text("The encryption code must be 5 characters long:")) << s.screen_text();
  s.type("k3y");
  ASSERT_TRUE(s.wait_for_text("long: k3y")) << s.screen_text();
  s.signal_program(SIGQUIT);
  EXPECT_EQ(s.wait_for_exit(std::chrono::seconds(20)), 128 + SIGQUIT);
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
    EXPECT_EQ(e.path().filename().string().rfind("core", 0), std::string::npos) << e.path();
  }
  EXPECT_EQ(testing::read_bytes(dir / "work/note.txt"), Bytes(100, 'n'));
}

// Runs the script on a terminal with its own HOME and the build in
// `build_dir`; returns the screen text seen once the personal copy's browser
// is up.
std::string run_script(const std::string& env, const fs::path& cwd, bool first_use,
                       const fs::path& build_dir) {
  const std::string command = "env -u XDG_CONFIG_HOME -u QUARDEL_FORMAT " + env + " QUARDEL_SKIP_SETUP=1 QUARDEL_BUILD_DIR=" +
                              sh_quoted(build_dir) + " " +
                              sh_quoted(fs::path(QUARDEL_SOURCE_DIR) / "scripts/run-quardel");
  TmuxSession s(command, cwd.string(), 80, 40);
  std::string seen;
  if (first_use) {
    // On a terminal the command offers to lock the new copy; the copy stays unlocked here.
    EXPECT_TRUE(s.wait_for_text("Lock your copy with a passphrase now? [y/N]", std::chrono::seconds(120)));
    s.type("n");
    s.send_keys({"Enter"});
    EXPECT_TRUE(s.wait_for_text("Press Enter to start your copy.", std::chrono::seconds(120)));
    seen = s.screen_text();
    s.send_keys({"Enter"});
  }
  EXPECT_TRUE(s.wait_for_text(kBrowser, std::chrono::seconds(120)));
  EXPECT_FALSE(s.screen_contains(kNotice));
  s.send_keys({"Escape"});
  EXPECT_EQ(s.wait_for_exit(std::chrono::seconds(10)), 0);
  return seen;
}

TEST(RunScript, MakesOneInitializedPersonalCopyAndNeverReinitializesIt) {
  TempDir home;
  fs::create_directories(home / "work");
  struct Case {
    const char* name;
    std::string env;
    fs::path copy_dir;
    fs::path build_dir;
  };
  const fs::path build = QUARDEL_BUILD_DIR;
  const std::vector<Case> cases = {
      {"XDG_DATA_HOME set", "HOME=" + sh_quoted(home / "h1") + " XDG_DATA_HOME=" + sh_quoted(home / "xdg"),
       home / "xdg/quardel", build},
      {"only HOME", "-u XDG_DATA_HOME HOME=" + sh_quoted(home / "h2"), home / "h2/.local/share/quardel",
       build},
      // Regression: a relative build directory was looked up again from the
      // initializer's staging directory, where it names nothing.
      {"build directory relative to the start", "-u XDG_DATA_HOME HOME=" + sh_quoted(home / "h3"),
       home / "h3/.local/share/quardel", fs::relative(build, home / "work")},
  };
  for (const Case& c : cases) {
    const std::string first = run_script(c.env, home / "work", true, c.build_dir);
    const Bytes dist = testing::distribution_copy();
    EXPECT_NE(first.find((c.copy_dir / "quardel.exe").string().substr(0, 40)), std::string::npos)
        << c.name << ": the script names where the copy is\n" << first;
    EXPECT_NE(first.find("can be decoded only by this copy"), std::string::npos) << c.name;
    EXPECT_NE(first.find("Back it up"), std::string::npos) << c.name;
    const Bytes copy = testing::read_bytes(c.copy_dir / "quardel.exe");
    ASSERT_EQ(copy.size(), dist.size()) << c.name;
    EXPECT_FALSE(cipher::holds_sentinel({copy.data() + kMutateOffset, 11})) << c.name;
    EXPECT_TRUE(fs::exists(c.copy_dir / "README!.NOW")) << c.name;

    const std::string second = run_script(c.env, home / "work", false, c.build_dir);
    EXPECT_EQ(testing::read_bytes(c.copy_dir / "quardel.exe"), copy) << c.name << ": changed";
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(c.copy_dir)) ++entries;
    EXPECT_EQ(entries, 3u) << c.name << ": only the copy, README!.NOW and the record of copies";
    EXPECT_TRUE(fs::exists(c.copy_dir / "copies")) << c.name;
  }
}

}  // namespace
}  // namespace quarinit

// The quardel command as installed: first use makes one initialized copy and
// records its fingerprint; a lost or changed copy is refused until restored
// or until --new-copy; a changed program gets the copy's key block carried
// over, and a file encrypted before the upgrade decodes after it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cipher/keyblock.h"
#include "tests/launcher/support/launcher_fixture.h"
#include "tests/support/terminal_session.h"

namespace launcher_test {
namespace {

using test_support::TmuxSession;

TEST_F(Launcher, FirstUseMakesOneInitializedCopyAndRecordsItsFingerprint) {
  const Outcome before = run("--version");
  EXPECT_EQ(before.status, 0);
  EXPECT_NE(before.out.find("No personal copy yet"), std::string::npos) << before.out;
  EXPECT_FALSE(fs::exists(data())) << "--version makes nothing";

  const Bytes made = first_use();
  const std::string print = fingerprint(copy());
  ASSERT_EQ(print.size(), 16u) << "an initialized copy";
  EXPECT_EQ(records(), std::vector<std::string>{print});
  EXPECT_NE(read_text(root() / "err.txt").find(print), std::string::npos) << "the user is told";
  EXPECT_NE(read_text(root() / "err.txt").find("'quardel --new-copy'"), std::string::npos)
      << "what to do if the copy is compromised";
  EXPECT_EQ(read_text(root() / "out.txt"), "") << "standard output stays the scripts'";
  EXPECT_EQ(wide_lines(read_text(root() / "err.txt")), std::vector<std::string>{});
  const std::string own_version = test_support::run_and_capture(q(copy()) + " --version");
  EXPECT_NE(own_version.find("initialized; key block fingerprint " + print), std::string::npos)
      << own_version;

  const Outcome again = run();
  EXPECT_EQ(again.out, kNoTerminal) << "the command has nothing to say";
  EXPECT_EQ(read_bytes(copy()), made);
  EXPECT_EQ(records().size(), 1u);
  EXPECT_FALSE(fs::exists(data() / "quardel.exe.old"));

  EXPECT_EQ(run("--bogus").status, 2);
  EXPECT_EQ(read_bytes(copy()), made);
}

TEST_F(Launcher, TheProgramsAnswerTheirOptionsWithoutATerminal) {
  struct Case {
    fs::path program;
    const char* args;
    int status;
    std::string says;
  };
  const std::vector<Case> cases = {
      {kBuild / "quardel.exe", "--help", 0, (root() / "data/quardel/quardel.exe").string()},
      {kBuild / "quardel.exe", "--version", 0, "This is a distribution copy: not initialized."},
      {kBuild / "quardel.exe", "--bogus", 2, "Try 'quardel.exe --help'."},
      {kBuild / "quardel.exe", "frobnicate", 2, "unknown option or argument 'frobnicate'"},
      {root() / "bin/quardel", "--help", 0, "--new-copy"},
      {root() / "bin/quardel", "-x", 2, "quardel: unknown option '-x'\nTry 'quardel --help'."},
  };
  for (const Case& c : cases) {
    const fs::path out = root() / "answer.txt";
    const std::string cmd = "env XDG_DATA_HOME=" + q(root() / "data") + " " + q(c.program) + " " +
                            c.args + " </dev/null >" + q(out) + " 2>&1";
    const int status = std::system(cmd.c_str());
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.program << " " << c.args;
    EXPECT_NE(read_text(out).find(c.says), std::string::npos) << c.args << "\n" << read_text(out);
  }
  EXPECT_FALSE(fs::exists(data())) << "answers make nothing";
}

// Help and the version, of the command and of each subcommand, with or
// without --new-copy, make no copy, record nothing and upgrade nothing: on a
// new account, beside a personal copy, and beside a copy of an older
// program that the next start would upgrade.
TEST_F(Launcher, HelpAndVersionMakeAndChangeNothing) {
  struct Answer {
    const char* args;
    std::string says;
  };
  const std::string launcher_help = "--new-copy  make a new personal copy";
  const std::string copy_help =
      "usage: quardel [--help | --version]\n       quardel [--format modern|compatible] [--allow-compatible]\n";
  const std::vector<Answer> answers = {
      {"--help", launcher_help},
      {"-h", launcher_help},
      {"--new-copy --help", launcher_help},
      {"--version", "\nquardel.exe "},
      {"--new-copy --version", "\nquardel.exe "},
      {"encrypt --help", copy_help},
      {"decode -h", copy_help},
      {"check --quiet --code-fd 3 --help", copy_help},
      {"recode -q --help", copy_help},
      {"--new-copy encrypt --help", copy_help},
  };
  struct State {
    const char* name;
    std::function<void()> make;
    std::string version_says;
  };
  const std::vector<State> states = {
      {"a new account", [] {}, "No personal copy yet"},
      {"a personal copy", [this] { first_use(); }, "key block fingerprint "},
      {"a copy of an older program",
       [this] {
         first_use();
         install_program(kBuild / "tests/launcher/quardel_variant.exe");
       },
       "(an older program: the next start moves it to the new one)"},
  };
  for (const State& state : states) {
    SCOPED_TRACE(state.name);
    fs::remove_all(data());
    install_program(kInstalled);
    state.make();
    const std::map<std::string, Bytes> before = files_below(root() / "data");
    for (const Answer& a : answers) {
      const Outcome answer = run(a.args);
      EXPECT_EQ(answer.status, 0) << a.args << "\n" << answer.out;
      EXPECT_NE(answer.stdout.find(a.says), std::string::npos) << a.args << "\n" << answer.out;
      if (std::string(a.args).ends_with("--version")) {
        EXPECT_NE(answer.stdout.find(state.version_says), std::string::npos) << answer.out;
      }
      EXPECT_TRUE(files_below(root() / "data") == before) << a.args << " changed the data home";
    }
  }
}

// Installs before this one put quardel.exe in place with its debug
// information; the first start after an upgrade to the program without it
// carries the key block over, and what the old copy encrypted decodes.
TEST_F(Launcher, AnUpgradeFromTheCopyWithDebugInformationCarriesTheKey) {
  if (read_bytes(kBuilt) == read_bytes(kInstalled)) {
    GTEST_SKIP() << "this build has no debug information to remove (build it with -g)";
  }
  install_program(kBuilt);
  const Bytes made = first_use();
  const std::string print = fingerprint(copy());
  const std::string plain = "Minutes of the meeting, kept private.\n";
  std::ofstream(work() / "minutes.txt") << plain;
  std::ofstream(root() / "code") << "Qz7#p\n";
  const std::string code = " --code-fd 3 minutes.txt 3<" + q(root() / "code");
  ASSERT_EQ(run("encrypt" + code).status, 0);

  install_program(kInstalled);
  const Outcome upgrade = run();
  EXPECT_NE(upgrade.out.find("the program changed"), std::string::npos) << upgrade.out;
  EXPECT_EQ(fingerprint(copy()), print);
  EXPECT_EQ(read_bytes(data() / "quardel.exe.old"), made);
  EXPECT_EQ(fs::file_size(copy()), fs::file_size(kInstalled));
  EXPECT_EQ(std::system((q(programs() / "keyblock_carry") + " same " + q(copy()) + " " +
                         q(kInstalled)).c_str()),
            0)
      << "the copy is the installed program apart from its key block";

  const Outcome decoded = run("decode" + code);
  EXPECT_EQ(decoded.status, 0) << decoded.out;
  EXPECT_EQ(read_text(work() / "minutes.txt"), plain);
}

// The subcommands and their options reach the personal copy, with the
// descriptor that holds the code.
TEST_F(Launcher, SubcommandsGoToThePersonalCopy) {
  first_use();
  const std::string plain = "Minutes of the meeting, kept private.\n";
  std::ofstream(work() / "minutes.txt") << plain;
  std::ofstream(work() / "to do.txt") << plain;
  std::ofstream(root() / "code") << "Qz7#p\n";
  const std::string code = " 3<" + q(root() / "code");

  const Outcome encrypted = run("encrypt --code-fd 3 minutes.txt 'to do.txt'" + code);
  EXPECT_EQ(encrypted.status, 0);
  EXPECT_EQ(encrypted.out, "quardel: minutes.txt: encrypted, modern\nquardel: to do.txt: encrypted, modern\n")
      << "a new copy's settings choose the modern format";
  EXPECT_NE(read_text(work() / "minutes.txt"), plain);
  const Outcome checked = run("check --quiet --code-fd=3 -- minutes.txt 'to do.txt'" + code);
  EXPECT_EQ(checked.status, 0);
  EXPECT_EQ(checked.out, "");
  const Outcome decoded = run("decode --code-fd 3 minutes.txt 'to do.txt'" + code);
  EXPECT_EQ(decoded.status, 0);
  EXPECT_EQ(read_text(work() / "minutes.txt"), plain);
  EXPECT_EQ(read_text(work() / "to do.txt"), plain);
  ASSERT_EQ(run("encrypt --code-fd 3 minutes.txt" + code).status, 0);
  const Outcome into_dash_h = run("decode --code-fd 3 -o -h minutes.txt" + code);
  EXPECT_EQ(into_dash_h.status, 0) << "-o takes -h as its file, not as a request for help\n" << into_dash_h.out;
  EXPECT_EQ(read_text(work() / "-h"), plain);

  const Outcome usage = run("check");
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.out, "quardel: check needs at least one file\nTry 'quardel --help'.\n")
      << "named as the user typed it";
  const Outcome help = run("encrypt --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.stdout.rfind("usage: quardel [--help | --version", 0), 0u) << help.out;
  EXPECT_NE(help.stdout.find("\n       quardel decode|check "), std::string::npos) << help.out;
}

TEST_F(Launcher, ALostCopyIsNotSilentlyReplaced) {
  const Bytes made = first_use();
  const fs::path backup = root() / "backup.exe";
  fs::rename(copy(), backup);

  const Outcome lost = run();
  EXPECT_EQ(lost.status, 1);
  EXPECT_NE(lost.out.find("is missing"), std::string::npos) << lost.out;
  EXPECT_NE(lost.out.find("Restore it from"), std::string::npos) << lost.out;
  EXPECT_EQ(wide_lines(lost.out), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(copy()));

  // The backup put back is accepted as it was.
  fs::copy_file(backup, copy());
  EXPECT_EQ(run().out, kNoTerminal);
  EXPECT_EQ(read_bytes(copy()), made);

  // Only when asked: a new copy with a new key; the old file kept aside.
  const Outcome fresh = run("--new-copy");
  EXPECT_NE(fresh.out.find("Your personal copy of Quardel is"), std::string::npos) << fresh.out;
  EXPECT_NE(read_bytes(copy()), made);
  const std::vector<std::string> prints = records();
  ASSERT_EQ(prints.size(), 2u);
  EXPECT_NE(prints[0], prints[1]);
  size_t kept_aside = 0;
  for (const auto& e : fs::directory_iterator(data())) {
    if (e.path().filename().string().starts_with("quardel.exe.before-")) {
      ++kept_aside;
      EXPECT_EQ(read_bytes(e.path()), made);
    }
  }
  EXPECT_EQ(kept_aside, 1u);
}

TEST_F(Launcher, ACopyWithAnotherKeyBlockIsRefusedAndLeftAlone) {
  first_use();
  // Another user's copy, or a copy initialized again, in its place.
  const fs::path other_dir = root() / "other";
  fs::create_directories(other_dir);
  fs::copy_file(kBuild / "quardel.exe", other_dir / "quardel.exe");
  ASSERT_EQ(std::system(("cd " + q(other_dir) + " && " + q(kBuild / "quarinit.exe") +
                         " >/dev/null").c_str()),
            0);
  fs::remove(copy());
  fs::copy_file(other_dir / "quardel.exe", copy());
  const Bytes other = read_bytes(copy());

  const Outcome changed = run();
  EXPECT_EQ(changed.status, 1);
  EXPECT_NE(changed.out.find("Its key block changed"), std::string::npos) << changed.out;
  EXPECT_EQ(wide_lines(changed.out), std::vector<std::string>{});
  EXPECT_EQ(read_bytes(copy()), other);
  EXPECT_EQ(records().size(), 1u);
}

TEST_F(Launcher, AChangedProgramGetsTheKeyBlockAndDecodesWhatTheOldOneEncrypted) {
  const Bytes made = first_use();
  const std::string print = fingerprint(copy());
  const std::string plain = "Minutes of the meeting, kept private.\n";
  std::ofstream(work() / "minutes.txt") << plain;
  operate('m', '1', "Qz7#p");
  ASSERT_NE(read_text(work() / "minutes.txt"), plain);

  const fs::path variant = kBuild / "tests/launcher/quardel_variant.exe";
  install_program(variant);
  const Outcome upgrade = run();
  EXPECT_NE(upgrade.out.find("the program changed"), std::string::npos) << upgrade.out;
  EXPECT_NE(upgrade.out.find("quardel.exe.old"), std::string::npos) << upgrade.out;
  EXPECT_EQ(wide_lines(upgrade.out), std::vector<std::string>{});
  EXPECT_EQ(read_bytes(data() / "quardel.exe.old"), made);
  EXPECT_EQ(fingerprint(copy()), print);
  EXPECT_EQ(records().size(), 1u);

  // The new copy is the new program byte for byte outside its key block,
  // which stands at the new program's own (different) offsets.
  const Bytes upgraded = read_bytes(copy());
  const Bytes program = read_bytes(variant);
  ASSERT_EQ(upgraded.size(), program.size());
  const std::string nm = "nm " + q(copy()) + " | grep ' quardel_keyblock$'";
  const std::string nm_old = "nm " + q(data() / "quardel.exe.old") + " | grep ' quardel_keyblock$'";
  EXPECT_NE(test_support::run_and_capture(nm), test_support::run_and_capture(nm_old))
      << "the test needs a program whose block moved";
  size_t differing = 0;
  for (size_t i = 0; i < program.size(); ++i) differing += upgraded[i] != program[i];
  EXPECT_GT(differing, 0u);
  EXPECT_LE(differing, cipher::kKeyBlockSize);

  // Nothing more to do on the next start, and the old file decodes.
  EXPECT_EQ(run().out, kNoTerminal);
  EXPECT_EQ(read_bytes(copy()), upgraded);
  operate('m', '2', "Qz7#p");
  EXPECT_EQ(read_text(work() / "minutes.txt"), plain);
}

// A start killed half-way leaves its staging directory, which holds a copy
// of a key block; the next start removes it and does the work again.
TEST_F(Launcher, AStartKilledHalfWayLeavesNoKeyBlockBehindAfterTheNextStart) {
  struct Case {
    const char* name;
    bool upgrade;         // killed while upgrading an existing copy
    std::string program;  // the program after which the kill comes
    std::string when;     // its first argument then ('*' for any)
  };
  const std::vector<Case> cases = {
      {"first use, once the initializer wrote the key block", false, "quarinit.exe", "*"},
      {"upgrade, once the key block was carried", true, "keyblock_carry", "move"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data());
    install_program(kInstalled);
    std::string print;
    if (c.upgrade) {
      first_use();
      print = fingerprint(copy());
      install_program(kBuild / "tests/launcher/quardel_variant.exe");
    }
    kill_after(c.program, c.when);
    EXPECT_EQ(run().status, 128 + SIGKILL) << "killed, as the shell reports it";
    EXPECT_FALSE(hidden_entries().empty()) << "the test needs a start cut short in its staging";
    restore(c.program);

    const Outcome next = run();
    EXPECT_EQ(hidden_entries(), std::vector<std::string>{}) << next.out;
    EXPECT_EQ(records().size(), 1u) << next.out;
    if (c.upgrade) {
      EXPECT_EQ(fingerprint(copy()), print) << next.out;
      EXPECT_NE(next.out.find("the program changed"), std::string::npos) << next.out;
    } else {
      EXPECT_EQ(fingerprint(copy()), records().front()) << next.out;
    }
  }
}

// What does not belong in the data directory is named with what to do; an
// entry of the command's own that is not a file is refused before it can be
// taken for a lost or changed copy.
TEST_F(Launcher, OddEntriesInTheDataDirectoryAreNamedWithWhatToDo) {
  struct Case {
    const char* name;
    std::string entry;
    bool directory;
    bool starts;  // the personal copy is started all the same
    std::string says;
  };
  const std::vector<Case> cases = {
      {"a directory named copies", "copies", true, false, "this should be a file, but it is a directory:"},
      {"a directory at the old program's place", "quardel.exe.old", true, false,
       "this should be a file, but it is a directory:"},
      {"a stray file", "notes.txt", false, true, "this is not one of quardel's files:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data());
    first_use();
    const Bytes made = read_bytes(copy());
    const fs::path odd = data() / c.entry;
    fs::remove(odd);
    if (c.directory) {
      fs::create_directory(odd);
    } else {
      std::ofstream(odd) << "kept\n";
    }
    const Outcome start = run();
    EXPECT_EQ(start.status, 1) << start.out;
    EXPECT_EQ(start.out.ends_with(kNoTerminal), c.starts) << start.out;
    EXPECT_NE(start.out.find(c.says + "\n  " + odd.string() + "\n"), std::string::npos) << start.out;
    EXPECT_NE(start.out.find("move it"), std::string::npos) << start.out;
    EXPECT_EQ(start.out.find("key block changed"), std::string::npos) << start.out;
    EXPECT_EQ(wide_lines(start.out), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(odd)) << "left where it was";
    EXPECT_EQ(read_bytes(copy()), made);
  }
}

}  // namespace
}  // namespace launcher_test

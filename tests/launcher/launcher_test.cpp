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
#include "tests/support/temp_dir.h"
#include "tests/support/screen_operation.h"
#include "tests/support/terminal_session.h"

namespace {

namespace fs = std::filesystem;
using test_support::shell_quote;
using test_support::TempDir;
using test_support::TmuxSession;
using Bytes = std::vector<uint8_t>;

const fs::path kBuild = QUARDEL_BUILD_DIR;
// The distribution copy as installed, and as built (with its debug
// information, as installs before this one had it).
const fs::path kInstalled = kBuild / "install/quardel.exe";
const fs::path kBuilt = kBuild / "quardel.exe";
// All that a start without a terminal says when the command itself has
// nothing to say: the personal copy's refusal, under the name the user typed.
const std::string kNoTerminal = "quardel: needs a terminal to run in (standard input and output).\n";

Bytes read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  EXPECT_TRUE(in) << p;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string read_text(const fs::path& p) {
  const Bytes b = read_bytes(p);
  return {b.begin(), b.end()};
}

std::string q(const fs::path& p) { return shell_quote(p.string()); }

struct Outcome {
  int status = -1;
  std::string out;     // standard output, then standard error
  std::string stdout;  // standard output alone
};

// The lines of `text` wider than a terminal's 80 columns (counted in bytes:
// everything the command says is ASCII).
std::vector<std::string> wide_lines(const std::string& text) {
  std::vector<std::string> wide;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.size() > 80) wide.push_back(line);
  }
  return wide;
}

// An installed tree (bin/, libexec/quardel/, share/doc/quardel/) in a
// temporary directory, as the install rules and the package lay it out, a
// data home for the personal copy, and a work directory. The distribution
// copy is the one installed, without its debug information, and the
// initializer is stripped of everything, as the package strips it.
class Launcher : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(programs());
    fs::create_directories(root() / "bin");
    fs::create_directories(root() / "share/doc/quardel");
    fs::create_directories(work());
    fs::copy_file(kBuild / "install/quardel", root() / "bin/quardel");
    install_program(kInstalled);
    fs::copy_file(kBuild / "quarinit.exe", programs() / "quarinit.exe");
    ASSERT_EQ(std::system(("strip " + q(programs() / "quarinit.exe")).c_str()), 0);
    fs::copy_file(kBuild / "keyblock_carry", programs() / "keyblock_carry");
    fs::copy_file(fs::path(QUARDEL_SOURCE_DIR) / "README!.NOW",
                  root() / "share/doc/quardel/README!.NOW");
  }

  [[nodiscard]] fs::path root() const { return dir_.path(); }
  [[nodiscard]] fs::path programs() const { return root() / QUARDEL_PROGRAM_DIR; }
  [[nodiscard]] fs::path data() const { return root() / "data/quardel"; }
  [[nodiscard]] fs::path copy() const { return data() / "quardel.exe"; }
  [[nodiscard]] fs::path work() const { return root() / "work"; }

  // Puts `exe` in place as the installed distribution copy, read-only.
  void install_program(const fs::path& exe) const {
    const fs::path to = programs() / "quardel.exe";
    fs::remove(to);
    fs::copy_file(exe, to);
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                            fs::perms::others_read);
  }

  [[nodiscard]] std::string command(const std::string& args) const {
    return "env -u XDG_DATA_HOME HOME=" + q(root() / "home") +
           " XDG_DATA_HOME=" + q(root() / "data") + " " + q(root() / "bin/quardel") + " " + args;
  }

  // Runs the command without a terminal: a copy it starts ends at once.
  [[nodiscard]] Outcome run(const std::string& args = "") const {
    const fs::path out = root() / "out.txt";
    const fs::path err = root() / "err.txt";
    const std::string cmd = "cd " + q(work()) + " && " + command(args) + " </dev/null >" + q(out) +
                            " 2>" + q(err);
    const int status = std::system(cmd.c_str());
    const std::string said = read_text(out);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, said + read_text(err), said};
  }

  // What the helper says of a file: its fingerprint, empty when it has none.
  [[nodiscard]] std::string fingerprint(const fs::path& exe) const {
    std::string print = test_support::run_and_capture(q(programs() / "keyblock_carry") +
                                                      " fingerprint " + q(exe) + " 2>/dev/null");
    if (!print.empty() && print.back() == '\n') print.pop_back();
    return print;
  }

  // The names in the data directory that begin with a dot: the staging
  // directories of a start that did not finish.
  [[nodiscard]] std::vector<std::string> hidden_entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(data())) {
      if (e.path().filename().string().starts_with(".")) names.push_back(e.path().filename());
    }
    return names;
  }

  // Replaces the installed `program` by a script that runs it and then kills
  // the command that started it, as a power cut or a kill -9 would.
  void kill_after(const std::string& program, const std::string& when) const {
    const fs::path real = root() / ("real-" + program);
    fs::rename(programs() / program, real);
    std::ofstream(programs() / program)
        << "#!/bin/sh\n" << q(real) << " \"$@\"\nstatus=$?\n"
        << "case $1 in " << when << ") kill -KILL $PPID ;; esac\nexit $status\n";
    fs::permissions(programs() / program, fs::perms::owner_all);
  }

  void restore(const std::string& program) const {
    fs::rename(root() / ("real-" + program), programs() / program);
  }

  [[nodiscard]] std::vector<std::string> records() const {
    std::ifstream in(data() / "copies");
    std::vector<std::string> prints;
    for (std::string line; std::getline(in, line);) prints.push_back(line.substr(0, line.find(' ')));
    return prints;
  }

  // Makes the first personal copy; returns its bytes.
  Bytes first_use() const {
    const Outcome first = run();
    EXPECT_NE(first.out.find("Your personal copy of Quardel is\n  " + copy().string() + "\n"),
              std::string::npos)
        << first.out;
    EXPECT_TRUE(fs::exists(copy())) << first.out;
    return fs::exists(copy()) ? read_bytes(copy()) : Bytes{};
  }

  // Encrypts (choice '1') or decodes ('2') the file starting with `letter`
  // in the work directory through the command on a real terminal.
  void operate(char letter, char choice, const std::string& code) const {
    TmuxSession s(command(""), work().string());
    test_support::operate_and_leave(s, letter, choice, code);
  }

 private:
  TempDir dir_;
};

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

// Every file below `dir` with its bytes: what an answer must leave as it
// found it. Empty when `dir` does not exist.
std::map<std::string, Bytes> files_below(const fs::path& dir) {
  std::map<std::string, Bytes> files;
  if (!fs::exists(dir)) return files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    files[e.path().string()] = e.is_regular_file() ? read_bytes(e.path()) : Bytes{};
  }
  return files;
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
  EXPECT_EQ(encrypted.out, "quardel: minutes.txt: encrypted, compatible\nquardel: to do.txt: encrypted, compatible\n");
  EXPECT_NE(read_text(work() / "minutes.txt"), plain);
  const Outcome checked = run("check --quiet --code-fd=3 -- minutes.txt 'to do.txt'" + code);
  EXPECT_EQ(checked.status, 0);
  EXPECT_EQ(checked.out, "");
  const Outcome decoded = run("decode --code-fd 3 minutes.txt 'to do.txt'" + code);
  EXPECT_EQ(decoded.status, 0);
  EXPECT_EQ(read_text(work() / "minutes.txt"), plain);
  EXPECT_EQ(read_text(work() / "to do.txt"), plain);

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

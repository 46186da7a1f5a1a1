// The quardel command's settings file: a new copy writes the modern format
// by default, a copy made before the file existed keeps the compatible one
// and is told once how to switch, and --format and QUARDEL_FORMAT win over
// the file; a line the command cannot take is refused, naming the file.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/launcher/support/launcher_fixture.h"

namespace launcher_test {
namespace {

constexpr char kModern[] = "\x89QDM\r\n\x1a\n";
constexpr char kCompatible[] = "\x3a\x2d\x28\x1a\x40";
constexpr char kNotice[] = "quardel: new files stay in the compatible format, as before.";

class Settings : public Launcher {
 protected:
  // The signature of `name` once the command encrypted it with `args`.
  std::string encrypted_signature(const std::string& name, const std::string& args = "",
                                  const std::string& env = "") const {
    std::ofstream(work() / name) << "Minutes of the meeting, kept private.\n";
    std::ofstream(root() / "code") << "Qz7#p\n";
    // The environment's setting goes after the fixture's unsetting of it.
    std::string start = command("encrypt --code-fd 3 " + args + " " + name);
    start.insert(start.find(" HOME=") + 1, env);
    const std::string cmd = "cd " + q(work()) + " && " + start + " 3<" + q(root() / "code") + " </dev/null >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::string text = read_text(work() / name);
    return text.substr(0, text.starts_with("\x89") ? 8 : 5);
  }
};

TEST_F(Settings, ANewCopyWritesTheModernFormatAndTheOptionAndTheEnvironmentWin) {
  first_use();
  EXPECT_EQ(read_text(settings()), "# The quardel command's settings (see quardel --help).\nformat=modern\n");
  EXPECT_EQ(encrypted_signature("a.txt"), kModern);
  EXPECT_EQ(encrypted_signature("b.txt", "--format compatible"), kCompatible);
  EXPECT_EQ(encrypted_signature("c.txt", "", "QUARDEL_FORMAT=compatible "), kCompatible);

  std::ofstream(settings()) << "  # mine\n\nformat = compatible\r\n";
  EXPECT_EQ(encrypted_signature("d.txt"), kCompatible);
  EXPECT_EQ(encrypted_signature("e.txt", "--format=modern"), kModern);
  EXPECT_EQ(encrypted_signature("f.txt", "", "QUARDEL_FORMAT=modern "), kModern);
  const std::string own = "cd " + q(work()) + " && " + environment() + q(copy()) +
                          " encrypt --code-fd 3 g.txt 3<" + q(root() / "code") + " >/dev/null 2>&1";
  std::ofstream(settings()) << "format=modern\n";
  std::ofstream(work() / "g.txt") << "text\n";
  ASSERT_EQ(std::system(own.c_str()), 0);
  EXPECT_EQ(read_text(work() / "g.txt").substr(0, 5), kCompatible) << "quardel.exe by itself keeps its default";
}

TEST_F(Settings, ACopyFromBeforeTheSettingsKeepsTheCompatibleFormatAndIsToldOnce) {
  first_use();
  fs::remove_all(settings().parent_path());  // as a copy made by the version before
  const Outcome first = run();
  EXPECT_EQ(first.out.find(kNotice), 0u) << first.out;
  EXPECT_NE(first.out.find("format=modern in\n  " + settings().string() + "\n"), std::string::npos) << first.out;
  EXPECT_EQ(wide_lines(first.out), std::vector<std::string>{});
  EXPECT_EQ(read_text(settings()), "# The quardel command's settings (see quardel --help).\nformat=compatible\n");
  EXPECT_EQ(run().out, kNoTerminal) << "told once";
  EXPECT_EQ(encrypted_signature("a.txt"), kCompatible);
}

TEST_F(Settings, ALineTheCommandCannotTakeIsAUsageErrorNamingTheFile) {
  first_use();
  const Bytes made = read_bytes(copy());
  struct Case {
    std::string text;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"format=new\n", "line 1: format takes modern or compatible, not 'new':"},
      {"# fine\nformats=modern\n", "line 2 is not a setting this command knows (format=...):"},
  };
  for (const Case& c : cases) {
    std::ofstream(settings()) << c.text;
    const Outcome refused = run();
    EXPECT_EQ(refused.status, 2) << refused.out;
    EXPECT_EQ(refused.out, "quardel: " + c.says + "\n  " + settings().string() + "\n");
  }
  EXPECT_EQ(read_bytes(copy()), made);
}

// The help names every option and the settings file, within 80 columns.
TEST_F(Settings, TheHelpNamesTheOptionsAndTheSettingsFileWithinEightyColumns) {
  const Outcome help = run("--help");
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"--lock", "--unlock ", "--change-passphrase", "--unlock-for TIME", "--forget",
                             "--passphrase-fd N", "--new-copy", "--format"}) {
    EXPECT_NE(help.stdout.find(option), std::string::npos) << option;
  }
  EXPECT_NE(help.stdout.find("\n  " + settings().string() + "\n"), std::string::npos) << help.out;
  EXPECT_EQ(wide_lines(help.out), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(settings())) << "help writes nothing";
}

}  // namespace
}  // namespace launcher_test

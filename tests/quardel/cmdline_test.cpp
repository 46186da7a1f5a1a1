// quardel.exe's command line: what each argument list asks for, the
// subcommands' options and files, and what --version says of an initialized
// and of a distribution copy.
#include "quardel/cmdline.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <optional>
#include <string>
#include <vector>

#include "cipher/fingerprint.h"

namespace quardel {
namespace {

Request parse(std::vector<const char*> args) { return parse_command_line(args); }

TEST(CommandLine, ReadsTheOptionsAndRefusesEverythingElse) {
  struct Case {
    std::vector<const char*> args;
    Command command;
  };
  const std::vector<Case> cases = {
      {{}, Command::screens},
      {{"--help"}, Command::help},
      {{"-h"}, Command::help},
      {{"--version"}, Command::version},
      {{"--bogus"}, Command::usage_error},
      {{"bogus"}, Command::usage_error},
      {{""}, Command::usage_error},
      {{"--help", "extra"}, Command::usage_error},
      {{"--version", "--help"}, Command::usage_error},
  };
  for (const Case& c : cases) {
    const Request r = parse(c.args);
    EXPECT_EQ(r.command, c.command) << (c.args.empty() ? "(none)" : c.args[0]);
    EXPECT_EQ(r.error.empty(), c.command != Command::usage_error);
  }
  EXPECT_NE(parse({"--bogus"}).error.find("--bogus"), std::string::npos);
}

TEST(CommandLine, SubcommandsTakeTheirOptionsAndFilesInAnyOrder) {
  struct Case {
    std::vector<const char*> args;
    Command command;
    std::vector<std::string> files;
    std::optional<int> code_fd;
    bool quiet;
    bool recursive = false;
    bool force = false;
  };
  const std::vector<Case> cases = {
      {{"encrypt", "a.txt"}, Command::encrypt, {"a.txt"}, std::nullopt, false},
      {{"decode", "a", "--code-fd", "3", "b c"}, Command::decode, {"a", "b c"}, 3, false},
      {{"check", "--quiet", "--code-fd=0", "x"}, Command::check, {"x"}, 0, true},
      {{"check", "-q", "./-", "--", "--quiet", "-x"}, Command::check, {"./-", "--quiet", "-x"}, std::nullopt, true},
      {{"encrypt", "--help"}, Command::help, {}, std::nullopt, false},
      {{"encrypt", "-r", "dir", "--force"}, Command::encrypt, {"dir"}, std::nullopt, false, true, true},
      {{"decode", "--recursive", "d", "--", "-r"}, Command::decode, {"d", "-r"}, std::nullopt, false, true},
      {{"encrypt", "-f", "-q", "x"}, Command::encrypt, {"x"}, std::nullopt, true, false, true},
  };
  for (const Case& c : cases) {
    const Request r = parse(c.args);
    SCOPED_TRACE(c.args[1]);
    EXPECT_EQ(r.command, c.command) << r.error;
    EXPECT_EQ(r.files, c.files);
    EXPECT_EQ(r.code_fd, c.code_fd);
    EXPECT_EQ(r.quiet, c.quiet);
    EXPECT_EQ(r.recursive, c.recursive);
    EXPECT_EQ(r.force, c.force);
  }
}

TEST(CommandLine, SubcommandUsageErrorsSayWhatWasWrong) {
  struct Case {
    std::vector<const char*> args;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{"encrypt"}, "encrypt needs at least one file"},
      {{"check", "--quiet"}, "check needs at least one file"},
      {{"decode", "f", "--code-fd"}, "--code-fd needs a file descriptor number"},
      {{"decode", "--code-fd", "x3", "f"}, "not 'x3'"},
      {{"decode", "--code-fd=-1", "f"}, "not '-1'"},
      {{"decode", "--code-fd=", "f"}, "not ''"},
      {{"encrypt", "--code=abcde", "f"}, "unknown option '--code=abcde' for encrypt"},
      {{"Encrypt", "f"}, "unknown option or argument 'Encrypt'"},
      {{"decode", "--force", "f"}, "unknown option '--force' for decode"},
      {{"check", "-f", "f"}, "unknown option '-f' for check"},
      {{"encrypt", "-rq", "f"}, "unknown option '-rq' for encrypt"},
      {{"encrypt", "-r"}, "encrypt needs at least one file"},
  };
  for (const Case& c : cases) {
    const Request r = parse(c.args);
    EXPECT_EQ(r.command, Command::usage_error) << c.says;
    EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
  }
}

TEST(CommandLine, TheFormatComesFromTheOptionElseTheSettingAndTheDefaultIsCompatible) {
  using cipher::WriteFormat;
  struct Case {
    std::vector<const char*> args;
    const char* setting;
    Command command;
    WriteFormat format;
  };
  const std::vector<Case> cases = {
      {{}, nullptr, Command::screens, WriteFormat::compatible},
      {{}, "", Command::screens, WriteFormat::compatible},
      {{}, "modern", Command::screens, WriteFormat::modern},
      {{"--format", "modern"}, nullptr, Command::screens, WriteFormat::modern},
      {{"--format=compatible"}, "modern", Command::screens, WriteFormat::compatible},
      {{"--format", "modern"}, "bogus", Command::screens, WriteFormat::modern},
      {{"encrypt", "f"}, nullptr, Command::encrypt, WriteFormat::compatible},
      {{"encrypt", "f"}, "modern", Command::encrypt, WriteFormat::modern},
      {{"encrypt", "--format", "compatible", "f"}, "modern", Command::encrypt, WriteFormat::compatible},
      {{"encrypt", "f", "--format=modern"}, nullptr, Command::encrypt, WriteFormat::modern},
      {{"encrypt", "--format", "modern", "f"}, "bogus", Command::encrypt, WriteFormat::modern},
      // Reading tells the format by the signature: the setting is not asked.
      {{"decode", "f"}, "bogus", Command::decode, WriteFormat::compatible},
      {{"check", "f"}, "bogus", Command::check, WriteFormat::compatible},
      {{"--help"}, "bogus", Command::help, WriteFormat::compatible},
  };
  for (const Case& c : cases) {
    const Request r = parse_command_line(c.args, c.setting);
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    SCOPED_TRACE(c.setting ? c.setting : "(unset)");
    EXPECT_EQ(r.command, c.command) << r.error;
    EXPECT_EQ(r.format, c.format);
  }
}

TEST(CommandLine, TheStreamFormsSendTheResultToStandardOutput) {
  struct Case {
    std::vector<const char*> args;
    Command command;
    std::vector<std::string> files;
    bool to_stdout;
  };
  const std::vector<Case> cases = {
      {{"encrypt", "-"}, Command::encrypt, {"-"}, true},
      {{"encrypt", "--stdout", "-"}, Command::encrypt, {"-"}, true},
      {{"encrypt", "--stdout", "notes.txt"}, Command::encrypt, {"notes.txt"}, true},
      {{"decode", "-", "--code-fd", "3"}, Command::decode, {"-"}, true},
      {{"decode", "--stdout", "a", "b"}, Command::decode, {"a", "b"}, true},
      {{"decode", "--stdout", "-r", "dir"}, Command::decode, {"dir"}, true},
      {{"decode", "a", "b"}, Command::decode, {"a", "b"}, false},
      {{"decode", "--", "-"}, Command::decode, {"-"}, true},
  };
  for (const Case& c : cases) {
    const Request r = parse(c.args);
    SCOPED_TRACE(c.args[1]);
    EXPECT_EQ(r.command, c.command) << r.error;
    EXPECT_EQ(r.files, c.files);
    EXPECT_EQ(r.to_stdout, c.to_stdout);
  }
}

TEST(CommandLine, StreamAndFormatUsageErrorsSayWhatWasWrong) {
  struct Case {
    std::vector<const char*> args;
    const char* setting;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{"--format"}, nullptr, "--format needs modern or compatible"},
      {{"--format", "Modern"}, nullptr, "--format takes modern or compatible, not 'Modern'"},
      {{"--format=", "x"}, nullptr, "not ''"},
      {{"--format", "modern", "extra"}, nullptr, "--format takes no further arguments"},
      {{}, "bogus", "QUARDEL_FORMAT takes modern or compatible, not 'bogus'"},
      {{"encrypt", "-"}, "Compatible", "QUARDEL_FORMAT takes modern or compatible, not 'Compatible'"},
      {{"encrypt", "--format", "new", "f"}, nullptr, "not 'new'"},
      {{"decode", "--format", "modern", "f"}, nullptr, "unknown option '--format' for decode"},
      {{"check", "--stdout", "f"}, nullptr, "unknown option '--stdout' for check"},
      {{"check", "-"}, nullptr, "check reads files only, not standard input ('-')"},
      {{"recode", "-"}, nullptr, "recode reads files only, not standard input ('-')"},
      {{"recode", "--stdout", "f"}, nullptr, "unknown option '--stdout' for recode"},
      {{"decode", "-", "f"}, nullptr, "'-' (standard input) must be the only file"},
      {{"encrypt", "f", "-"}, nullptr, "'-' (standard input) must be the only file"},
      {{"decode", "-r", "-"}, nullptr, "--recursive does not take '-'"},
      {{"decode", "-", "--code-fd", "0"}, nullptr, "the code cannot come from standard input"},
      {{"encrypt", "--stdout", "a", "b"}, nullptr, "encrypt --stdout takes one file"},
      {{"encrypt", "--stdout", "-r", "dir"}, nullptr, "encrypt --stdout takes one file, not --recursive"},
  };
  for (const Case& c : cases) {
    const Request r = parse_command_line(c.args, c.setting);
    EXPECT_EQ(r.command, Command::usage_error) << c.says;
    EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
  }
}

// What print_version writes for `block`.
std::string version_of(const cipher::KeyBlock& block) {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  print_version(out, block);
  std::fclose(out);
  std::string s(text, size);
  std::free(text);
  return s;
}

TEST(CommandLine, VersionSaysWhetherTheCopyIsInitializedAndItsFingerprint) {
  const cipher::KeyBlock dist = cipher::distribution_block();
  const std::string of_dist = version_of(dist);
  EXPECT_EQ(of_dist.rfind(std::string("quardel.exe ") + QUARDEL_VERSION + "\n", 0), 0u) << of_dist;
  EXPECT_NE(of_dist.find("not initialized"), std::string::npos) << of_dist;

  cipher::KeyBlock mine = dist;
  mine.mutate[0] = 'X';
  mine.check[3] = 0x11;
  const std::string of_mine = version_of(mine);
  EXPECT_NE(of_mine.find("initialized; key block fingerprint " + cipher::key_fingerprint(mine)),
            std::string::npos)
      << of_mine;
  EXPECT_EQ(of_mine.find("not initialized"), std::string::npos);
}

// What print_usage_error writes for a program started as `argv0`.
std::string usage_error_of(const char* argv0) {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  print_usage_error(out, program_name(argv0), "check needs at least one file");
  std::fclose(out);
  std::string s(text, size);
  std::free(text);
  return s;
}

// Started through the quardel command the program is "quardel" (what the
// user typed); run as its own file, whatever the path, it is quardel.exe.
TEST(CommandLine, UsageNamesTheProgramAsItWasStarted) {
  struct Case {
    const char* argv0;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"quardel", "quardel"},
      {"/usr/lib/quardel/quardel.exe", "quardel.exe"},
      {"./quardel.exe", "quardel.exe"},
      {"", "quardel.exe"},
      {nullptr, "quardel.exe"},
  };
  for (const Case& c : cases) {
    const std::string said = usage_error_of(c.argv0);
    EXPECT_EQ(said, c.name + ": check needs at least one file\n" +
                        "usage: " + c.name + " [--help | --version]\n" +
                        "       " + c.name + " encrypt|decode|check|recode [--code-fd N] [--quiet] [--recursive]\n" +
                        "       " + std::string(c.name.size(), ' ') +
                        " [--] FILE...       (encrypt also takes --force; encrypt and\n" +
                        "       " + std::string(c.name.size(), ' ') +
                        "                    recode take --format modern|compatible\n" +
                        "       " + std::string(c.name.size(), ' ') + "                    and --recovery N%)\n" +
                        "       " + c.name + " repair [--quiet] [--recursive] [--] FILE...\n" +
                        "       " + c.name + " check --scrub [--quiet] [--recursive] [--] FILE...\n" +
                        "       " + c.name + " [--format modern|compatible]\n" +
                        "       " + c.name + " encrypt [--format modern|compatible] [--force] --stdout FILE | -\n" +
                        "       " + c.name + " decode --stdout FILE... | -\n" +
                        "Try '" + c.name + " --help'.\n")
        << (c.argv0 ? c.argv0 : "(null)");
  }
}

TEST(CommandLine, HelpNamesThePersonalCopyFromTheEnvironment) {
  const char* saved = std::getenv("XDG_DATA_HOME");
  const std::string before = saved ? saved : "";
  setenv("XDG_DATA_HOME", "/data/of/user", 1);
  EXPECT_EQ(personal_copy_path(), "/data/of/user/quardel/quardel.exe");
  unsetenv("XDG_DATA_HOME");
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "~";
  EXPECT_EQ(personal_copy_path(), home + "/.local/share/quardel/quardel.exe");
  if (saved) setenv("XDG_DATA_HOME", before.c_str(), 1);
}

}  // namespace
}  // namespace quardel

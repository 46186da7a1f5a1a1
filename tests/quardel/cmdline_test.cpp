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

// Feeds argument lists to the command-line parser and compares the Request it returns, then
// captures what the printing functions write. Nearly all tests keep a local table of cases and
// loop over it, naming the row in the failure output so that one bad line can be found. Tests
// about the format pass the setting as a second argument, while the others go through this helper,
// which passes none. There is no fixture and no order between tests; the one piece of process
// state changed is XDG_DATA_HOME, in the last test, which puts it back.
Request parse(std::vector<const char*> args) { return parse_command_line(args); }

TEST(CommandLine, ReadsTheOptionsAndRefusesEverythingElse) {
  struct Case {
    std::vector<const char*> args;
    Command command;
  };
  // Help and version are accepted only as the sole argument: `--version --help` is refused rather
  // than settled by whichever comes first. No arguments at all is a valid request, for the
  // screens.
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
    // The first row has no arguments, so args[0] may be read only after the empty() check.
    EXPECT_EQ(r.command, c.command) << (c.args.empty() ? "(none)" : c.args[0]);
    // Comparing two booleans checks both directions: a usage error must carry a text, and a
    // request that was understood must carry none.
    EXPECT_EQ(r.error.empty(), c.command != Command::usage_error);
  }
  // The message has to quote the refused argument, not merely be present.
  EXPECT_NE(parse({"--bogus"}).error.find("--bogus"), std::string::npos);
}

TEST(CommandLine, SubcommandsTakeTheirOptionsAndFilesInAnyOrder) {
  struct Case {
    std::vector<const char*> args;
    Command command;
    std::vector<std::string> files;
    // Unset means the option was not given, which differs from 0, a valid descriptor:
    // `--code-fd=0` must come back as 0, not as nullopt.
    std::optional<int> code_fd;
    bool quiet;
    // These defaults let a row stop after `quiet`. The order of the last three values matters,
    // since all are bool and a swap would still compile: `encrypt -r dir --force` ends in false,
    // true, true for quiet, recursive, force.
    bool recursive = false;
    bool force = false;
  };
  // After `--` nothing is an option: `check -q ./- -- --quiet -x` is quiet because of -q and has
  // three files, the last two being `--quiet` and `-x`. Asking for help discards what was read
  // before it, so `encrypt -qh x` expects no files and quiet false even though q precedes h.
  const std::vector<Case> cases = {
      {{"encrypt", "a.txt"}, Command::encrypt, {"a.txt"}, std::nullopt, false},
      {{"decode", "a", "--code-fd", "3", "b c"}, Command::decode, {"a", "b c"}, 3, false},
      {{"check", "--quiet", "--code-fd=0", "x"}, Command::check, {"x"}, 0, true},
      {{"check", "-q", "./-", "--", "--quiet", "-x"}, Command::check, {"./-", "--quiet", "-x"}, std::nullopt, true},
      {{"encrypt", "--help"}, Command::help, {}, std::nullopt, false},
      {{"encrypt", "-r", "dir", "--force"}, Command::encrypt, {"dir"}, std::nullopt, false, true, true},
      {{"decode", "--recursive", "d", "--", "-r"}, Command::decode, {"d", "-r"}, std::nullopt, false, true},
      {{"encrypt", "-f", "-q", "x"}, Command::encrypt, {"x"}, std::nullopt, true, false, true},
      // Short options bundle; values join with '=' or follow.
      {{"encrypt", "-rqf", "d"}, Command::encrypt, {"d"}, std::nullopt, true, true, true},
      {{"decode", "-qr", "--code-fd=4", "d"}, Command::decode, {"d"}, 4, true, true},
      {{"check", "x", "-rq", "--", "-rq"}, Command::check, {"x", "-rq"}, std::nullopt, true, true},
      {{"recode", "--quiet", "--recursive", "--code-fd", "5", "d"}, Command::recode, {"d"}, 5, true, true},
      {{"encrypt", "-qh", "x"}, Command::help, {}, std::nullopt, false},
      {{"check", "", "-"}, Command::usage_error, {}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    const Request r = parse(c.args);
    // Every row has at least two arguments, which makes args[1] valid. A row with the subcommand
    // alone would read past the end of the vector.
    SCOPED_TRACE(c.args[1]);
    EXPECT_EQ(r.command, c.command) << r.error;
    // The fields are compared for help and usage-error rows too, so those requests must come back
    // with no files and no flags set, not half filled.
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
    // Part of the expected message, not necessarily the whole. A row that leaves it empty is one
    // that must parse.
    std::string says;
  };
  // Bundles are judged letter by letter, so `check -rf` accepts r and names `-f` in the error, not
  // `-rf`. Long options must be spelled in full: `--rec` is not taken for `--recursive`, nor
  // `--code` for `--code-fd`, and the error quotes the argument as it was typed, including any
  // `=value`.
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
      {{"encrypt", "-r"}, "encrypt needs at least one file"},
      // Bundles, values given where none is taken, and abbreviations.
      {{"check", "-rf", "f"}, "unknown option '-f' for check"},
      {{"encrypt", "-qx", "f"}, "unknown option '-x' for encrypt"},
      {{"encrypt", "--quiet=yes", "f"}, "--quiet takes no value"},
      {{"encrypt", "--force=1", "f"}, "--force takes no value"},
      {{"encrypt", "--rec", "f"}, "unknown option '--rec' for encrypt"},
      {{"encrypt", "--code", "3", "f"}, "unknown option '--code' for encrypt"},
      {{"encrypt", "f", "--code"}, "unknown option '--code' for encrypt"},
      {{"encrypt", "--f", "f"}, "unknown option '--f' for encrypt"},
      {{"encrypt", "--", "--code-fd", "3"}, ""},
  };
  for (const Case& c : cases) {
    const Request r = parse(c.args);
    // An empty text is found in any string, so the search below would prove nothing for such a
    // row. It is checked for its command instead and then skipped.
    if (c.says.empty()) {
      EXPECT_EQ(r.command, Command::encrypt) << r.error << ": after -- every argument is a file";
      continue;
    }
    EXPECT_EQ(r.command, Command::usage_error) << c.says;
    EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
  }
}

// repair reads no code and writes nothing new; --recovery belongs to the
// subcommands that write modern files, --scrub to check.
TEST(CommandLine, RepairRecoveryAndScrubAreReadWhereTheyBelongAndRefusedElsewhere) {
  struct Case {
    std::vector<const char*> args;
    Command command;
    // The share in percent. Rows that give no --recovery but parse expect the default here, even
    // for repair and check, which do not take the option.
    unsigned recovery;
    bool scrub;
    std::string says;  // for a usage error
  };
  // Taken from the cipher's own constant, so a change of the default share does not break the
  // table.
  const unsigned kDefault = cipher::recovery::kDefaultShare;
  // A share is a whole number from 0 to 100, both ends included, with at most one percent sign
  // after it: `12` and `12%` both give 12, while `101`, `-1`, `%` and `5%%` are refused. In the
  // usage-error rows the 0 and false merely fill the fields before the message and are not
  // compared.
  const std::vector<Case> cases = {
      {{"repair", "-qr", "d"}, Command::repair, kDefault, false, ""},
      {{"encrypt", "--recovery", "12", "f"}, Command::encrypt, 12, false, ""},
      {{"encrypt", "--recovery=12%", "f"}, Command::encrypt, 12, false, ""},
      {{"recode", "f", "--recovery=0"}, Command::recode, 0, false, ""},
      {{"encrypt", "--recovery=100", "f"}, Command::encrypt, 100, false, ""},
      {{"check", "--scrub", "-r", "d"}, Command::check, kDefault, true, ""},
      {{"encrypt", "--recovery=101", "f"}, Command::usage_error, 0, false, "0 to 100 percent, not '101'"},
      {{"encrypt", "--recovery=%", "f"}, Command::usage_error, 0, false, "not '%'"},
      {{"encrypt", "--recovery=-1", "f"}, Command::usage_error, 0, false, "not '-1'"},
      {{"encrypt", "--recovery=5%%", "f"}, Command::usage_error, 0, false, "not '5%%'"},
      {{"encrypt", "f", "--recovery"}, Command::usage_error, 0, false, "--recovery needs a share in percent"},
      {{"decode", "--recovery=5", "f"}, Command::usage_error, 0, false, "unknown option '--recovery=5' for decode"},
      {{"repair", "--code-fd", "3", "f"}, Command::usage_error, 0, false, "unknown option '--code-fd' for repair"},
      {{"repair", "--allow-compatible", "f"}, Command::usage_error, 0, false, "unknown option"},
      {{"repair", "-"}, Command::usage_error, 0, false, "repair reads files only"},
      {{"repair"}, Command::usage_error, 0, false, "repair needs at least one file"},
      {{"decode", "--scrub", "f"}, Command::usage_error, 0, false, "unknown option '--scrub' for decode"},
      {{"check", "--scrub", "--code-fd=3", "f"}, Command::usage_error, 0, false, "check --scrub reads no code"},
  };
  for (const Case& c : cases) {
    // The whole line is joined for the trace because many rows begin with the same words; the
    // first argument alone would not tell them apart.
    std::string typed;
    for (const char* arg : c.args) typed += std::string(" ") + arg;
    SCOPED_TRACE(typed);
    const Request r = parse(c.args);
    // A wrong command ends the test here, since the checks below are chosen by the expected
    // command and would only add misleading failures.
    ASSERT_EQ(r.command, c.command) << r.error;
    if (c.command == Command::usage_error) {
      EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
      continue;
    }
    EXPECT_EQ(r.recovery, c.recovery);
    EXPECT_EQ(r.scrub, c.scrub);
  }
}

TEST(CommandLine, TheFormatComesFromTheOptionElseTheSettingAndTheDefaultIsCompatible) {
  using cipher::WriteFormat;
  struct Case {
    std::vector<const char*> args;
    // Handed straight to the parser, so no row has to change the environment. A null pointer
    // stands for a setting that is not there.
    const char* setting;
    Command command;
    WriteFormat format;
  };
  // The option wins over the setting, and a setting that is overruled is not even validated:
  // `--format modern` with the setting `bogus` gives modern and no error. Without the option,
  // `encrypt f` takes modern from the setting.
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
      {{"repair", "f"}, "bogus", Command::repair, WriteFormat::compatible},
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

TEST(CommandLine, KdfLimitsAndTheRefusalOfCompatibleFilesComeFromTheOptionsAndTheSetting) {
  namespace modern = cipher::modern;
  struct Case {
    std::vector<const char*> args;
    const char* setting;
    modern::Params kdf;
    // True only when --format was typed. A format that came from the setting leaves it false, as
    // in `recode f` under `modern`, so the two sources can be told apart.
    bool format_given;
    bool refused;  // compatible files refused
  };
  // Refusal needs modern in effect, from the option or the setting, and no --allow-compatible.
  // Thus `recode f` under `modern` refuses, and adding `--format compatible` or
  // `--allow-compatible` lifts it. For decode an unknown setting is neither an error nor a
  // refusal. The two options give the same result in either order.
  const std::vector<Case> cases = {
      {{"encrypt", "f"}, nullptr, modern::kModerate, false, false},
      {{"encrypt", "--kdf", "sensitive", "f"}, nullptr, modern::kSensitive, false, false},
      {{"recode", "--kdf=moderate", "--format", "modern", "f"}, nullptr, modern::kModerate, true, true},
      {{"recode", "f"}, nullptr, modern::kModerate, false, false},
      {{"recode", "f"}, "modern", modern::kModerate, false, true},
      {{"recode", "--allow-compatible", "f"}, "modern", modern::kModerate, false, false},
      {{"recode", "--format", "compatible", "f"}, "modern", modern::kModerate, true, false},
      {{"decode", "f"}, "modern", modern::kModerate, false, true},
      {{"decode", "f"}, "bogus", modern::kModerate, false, false},
      {{"check", "--allow-compatible", "f"}, "modern", modern::kModerate, false, false},
      {{"decode", "--stdout", "f"}, "modern", modern::kModerate, false, true},
      {{}, "modern", modern::kModerate, false, true},
      {{"--allow-compatible"}, "modern", modern::kModerate, false, false},
      {{"--format", "modern", "--allow-compatible"}, nullptr, modern::kModerate, true, false},
      {{"--allow-compatible", "--format=modern"}, nullptr, modern::kModerate, true, false},
      {{"--format", "modern"}, nullptr, modern::kModerate, true, true},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const char* a : c.args) line += std::string(a) + " ";
    // The null setting must be replaced before the concatenation: adding a null char pointer to a
    // std::string is undefined behaviour.
    SCOPED_TRACE(line + (c.setting ? c.setting : "(unset)"));
    const Request r = parse_command_line(c.args, c.setting);
    ASSERT_NE(r.command, Command::usage_error) << r.error;
    EXPECT_EQ(r.kdf, c.kdf);
    EXPECT_EQ(r.format_given, c.format_given);
    EXPECT_EQ(r.compatible_refused(), c.refused);
  }
  // Without a subcommand, --format and --allow-compatible may be combined, but each is accepted
  // once, and --kdf is not known there at all.
  const std::vector<std::pair<std::vector<const char*>, std::string>> errors = {
      {{"encrypt", "--kdf", "fast", "f"}, "--kdf takes moderate or sensitive, not 'fast'"},
      {{"encrypt", "f", "--kdf"}, "--kdf needs moderate or sensitive"},
      {{"decode", "--kdf", "moderate", "f"}, "unknown option '--kdf' for decode"},
      {{"encrypt", "--allow-compatible", "f"}, "unknown option '--allow-compatible' for encrypt"},
      {{"--allow-compatible", "--allow-compatible"}, "--allow-compatible takes no further arguments"},
      {{"--format", "modern", "--format", "compatible"}, "--format takes no further arguments"},
      {{"--allow-compatible", "x"}, "--allow-compatible takes no further arguments"},
      {{"--kdf", "sensitive"}, "unknown option or argument '--kdf'"},
  };
  for (const auto& [args, says] : errors) {
    const Request r = parse_command_line(args, nullptr);
    EXPECT_EQ(r.command, Command::usage_error) << says;
    // Unlike the other message tables, this one compares the whole text, so any rewording of these
    // errors must be made here as well.
    EXPECT_EQ(r.error, says);
  }
}

TEST(CommandLine, TheStreamFormsSendTheResultToStandardOutput) {
  struct Case {
    std::vector<const char*> args;
    Command command;
    std::vector<std::string> files;
    // Also true when -o names a file: the flag tells that the result goes to a stream instead of
    // replacing the input, and `output` tells where that stream ends up.
    bool to_stdout;
    // Set only for a real file name. `-o -` means standard output itself and leaves this unset.
    std::optional<std::string> output = std::nullopt;
  };
  // A lone `-` turns on the stream form without --stdout, and `--` does not take away its meaning.
  // -o takes its value from the rest of its bundle or, if nothing follows the letter, from the
  // next argument: `-oout.qd` and `-fo out.qd` both give `out.qd`. Decode may send several files
  // to one output.
  const std::vector<Case> cases = {
      {{"encrypt", "-"}, Command::encrypt, {"-"}, true},
      {{"encrypt", "--stdout", "-"}, Command::encrypt, {"-"}, true},
      {{"encrypt", "--stdout", "notes.txt"}, Command::encrypt, {"notes.txt"}, true},
      {{"decode", "-", "--code-fd", "3"}, Command::decode, {"-"}, true},
      {{"decode", "--stdout", "a", "b"}, Command::decode, {"a", "b"}, true},
      {{"decode", "--stdout", "-r", "dir"}, Command::decode, {"dir"}, true},
      {{"decode", "a", "b"}, Command::decode, {"a", "b"}, false},
      {{"decode", "--", "-"}, Command::decode, {"-"}, true},
      {{"encrypt", "-o", "out.qd", "notes.txt"}, Command::encrypt, {"notes.txt"}, true, "out.qd"},
      {{"encrypt", "-fo", "out.qd", "-"}, Command::encrypt, {"-"}, true, "out.qd"},
      {{"encrypt", "-oout.qd", "-"}, Command::encrypt, {"-"}, true, "out.qd"},
      {{"decode", "--output=plain", "a", "b"}, Command::decode, {"a", "b"}, true, "plain"},
      {{"decode", "--output", "plain", "-"}, Command::decode, {"-"}, true, "plain"},
      {{"decode", "-o", "-", "a"}, Command::decode, {"a"}, true},
  };
  for (const Case& c : cases) {
    const Request r = parse(c.args);
    SCOPED_TRACE(c.args[1]);
    EXPECT_EQ(r.command, c.command) << r.error;
    EXPECT_EQ(r.files, c.files);
    EXPECT_EQ(r.to_stdout, c.to_stdout);
    EXPECT_EQ(r.output, c.output);
  }
}

TEST(CommandLine, StreamAndFormatUsageErrorsSayWhatWasWrong) {
  struct Case {
    std::vector<const char*> args;
    const char* setting;
    std::string says;
  };
  // Format names are matched with their case, so `Modern` is refused. Standard input can serve one
  // purpose at a time, hence the error for `-` together with `--code-fd 0`. Encrypt to a stream
  // takes a single file, whereas decode takes several. Messages name the option as it was spelled,
  // `-o` or `--output`.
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
      {{"encrypt", "-o", "out", "a", "b"}, nullptr, "encrypt -o takes one file, not --recursive"},
      {{"encrypt", "a", "-o"}, nullptr, "-o needs a file name"},
      {{"decode", "a", "--output"}, nullptr, "--output needs a file name"},
      {{"decode", "--output=", "a"}, nullptr, "--output needs a file name"},
      {{"check", "-o", "out", "a"}, nullptr, "unknown option '-o' for check"},
      {{"recode", "--output=out", "a"}, nullptr, "unknown option '--output=out' for recode"},
      {{"encrypt", "--format"}, nullptr, "--format needs modern or compatible"},
      {{"--format=modern", "--help"}, nullptr, "--format takes no further arguments"},
      {{"--help", "extra"}, nullptr, "--help takes no further arguments"},
      {{"--vers"}, nullptr, "unknown option or argument '--vers'"},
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
  // The stream must be closed before `text` and `size` are read: open_memstream makes them valid
  // only on a flush or close. The buffer then belongs to the caller, hence the free below.
  std::fclose(out);
  std::string s(text, size);
  std::free(text);
  return s;
}

TEST(CommandLine, VersionSaysWhetherTheCopyIsInitializedAndItsFingerprint) {
  const cipher::KeyBlock dist = cipher::distribution_block();
  const std::string of_dist = version_of(dist);
  // Searching backwards from position 0 can match only at position 0, so this checks that the
  // output starts with the name and version line.
  EXPECT_EQ(of_dist.rfind(std::string("quardel.exe ") + QUARDEL_VERSION + "\n", 0), 0u) << of_dist;
  EXPECT_NE(of_dist.find("not initialized"), std::string::npos) << of_dist;

  // A copy of the distribution block with two bytes written over, so whatever is said of this one
  // and not of the other comes from those bytes.
  cipher::KeyBlock mine = dist;
  mine.mutate[0] = 'X';
  mine.check[3] = 0x11;
  const std::string of_mine = version_of(mine);
  EXPECT_NE(of_mine.find("initialized; key block fingerprint " + cipher::key_fingerprint(mine)),
            std::string::npos)
      << of_mine;
  // Needed beside the search above, which would also match inside "not initialized; key block
  // fingerprint ...".
  EXPECT_EQ(of_mine.find("not initialized"), std::string::npos);
}

// What print_usage_error writes for a program started as `argv0`.
std::string usage_error_of(const char* argv0) {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  // The name goes through program_name first, so the choice of name and the layout of the message
  // are tested together.
  print_usage_error(out, program_name(argv0), "check needs at least one file");
  std::fclose(out);
  std::string s(text, size);
  std::free(text);
  return s;
}

// Started through the quardel command the program is "quardel" (what the
// user typed); run as its own file, whatever the path, it is quardel.exe.
// A usage error is its one line and the hint, not the whole usage.
TEST(CommandLine, AUsageErrorIsOneLineAndAHintNamingTheProgramAsItWasStarted) {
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
    // The full output is compared, so a stray extra line fails. For `quardel` it is "quardel:
    // check needs at least one file", then "Try 'quardel --help'." on a line of its own.
    EXPECT_EQ(usage_error_of(c.argv0), c.name + ": check needs at least one file\nTry '" + c.name + " --help'.\n")
        << (c.argv0 ? c.argv0 : "(null)");
  }
}

// What print_help writes for the program `name`.
std::string help_of(const char* name) {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  print_help(out, name);
  std::fclose(out);
  std::string s(text, size);
  std::free(text);
  return s;
}

TEST(CommandLine, HelpFitsEightyColumnsAndNamesEverySubcommandAndOption) {
  const std::string help = help_of("quardel.exe");
  size_t start = 0;
  while (start < help.size()) {
    const size_t end = help.find('\n', start);
    // Has to stop the test, not just report: with no newline found, end + 1 would wrap round to 0
    // and the loop would start over without end.
    ASSERT_NE(end, std::string::npos) << "the help ends its last line";
    const std::string line = help.substr(start, end - start);
    // Counts bytes, which equal columns only while the help is plain ASCII.
    EXPECT_LE(line.size(), 80u) << line;
    start = end + 1;
  }
  // The entries beginning with a newline pin the exit codes to the start of their lines, so a
  // digit elsewhere in the help cannot satisfy them.
  for (const char* word : {"quardel.exe encrypt", "quardel.exe decode|check", "quardel.exe recode", "--code-fd N",
                           "-q, --quiet", "-r, --recursive", "-f, --force", "--stdout", "-o, --output OUT",
                           "--format F", "--kdf K", "--allow-compatible", "-h, --help", "--version",
                           "quardel.exe repair [-qr]", "quardel.exe check --scrub", "--recovery N%", "--scrub",
                           "\n  2      a usage error",
                           "\n  4      a subcommand: a wrong code", "\n  8      a subcommand: a file missing"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
}

TEST(CommandLine, HelpNamesThePersonalCopyFromTheEnvironment) {
  const char* saved = std::getenv("XDG_DATA_HOME");
  // Copied before the first setenv, which may invalidate the pointer that getenv returned.
  const std::string before = saved ? saved : "";
  setenv("XDG_DATA_HOME", "/data/of/user", 1);
  EXPECT_EQ(personal_copy_path(), "/data/of/user/quardel/quardel.exe");
  unsetenv("XDG_DATA_HOME");
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "~";
  EXPECT_EQ(personal_copy_path(), home + "/.local/share/quardel/quardel.exe");
  // Reached even after a failed check, because the checks above are EXPECTs; an ASSERT would
  // return early and leave the variable changed for later tests. If it was not set at the start,
  // it stays unset.
  if (saved) setenv("XDG_DATA_HOME", before.c_str(), 1);
}

}  // namespace
}  // namespace quardel

// quardel.exe's command line: what the arguments ask for, and the answers to
// --help, --version and to arguments it does not know. Started without
// arguments the program runs its screens; with a subcommand it works on the
// files named after it without them. The caller does either.
#pragma once

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cipher/keyblock.h"
#include "cipher/recovery_data.h"
#include "cipher/write_format.h"

namespace quardel {

// What one command line asks for: the screens, an answer, or a subcommand
// (encrypt, decode, check or recode the files named in `files`).
enum class Command { screens, help, version, usage_error, encrypt, decode, check, recode, repair };

struct Request {
  Command command = Command::screens;
  std::string error;               // for usage_error: what was wrong
  std::vector<std::string> files;  // for a subcommand: its files, in order, at least one
  std::optional<int> code_fd;      // --code-fd N: the code is the first line read from N
                                   // (recode: the old code, then the new one)
  bool quiet = false;              // --quiet: only failures are reported
  bool recursive = false;          // --recursive: a directory's files are worked
  bool force = false;              // encrypt --force: an encrypted file is encrypted again
                                   // (in a pipe: encrypted bytes go to a terminal too)
  // --format F, else the launcher's setting: what encrypt and the screens'
  // roads write. The in-place road takes it from here.
  cipher::WriteFormat format = cipher::WriteFormat::compatible;
  // --stdout, or the file "-" (standard input): the result goes to standard
  // output and no file is created or changed (quardel/pipe.h).
  bool to_stdout = false;
  // --recovery N (encrypt, recode): a modern file's share of recovery
  // data, in percent; 0 writes version 1, without any.
  unsigned recovery = cipher::recovery::kDefaultShare;
  // check --scrub: each file read through its recovery data, without the
  // code, into a table of their states.
  bool scrub = false;
};

// The file name that stands for standard input.
inline constexpr char kStandardInput[] = "-";
// The environment variable that gives the format when --format does not.
inline constexpr char kFormatSetting[] = "QUARDEL_FORMAT";

// Whether `request` reads standard input (its one file is "-").
[[nodiscard]] bool reads_standard_input(const Request& request);

// Whether `command` is one of the subcommands that work on files.
[[nodiscard]] bool works_on_files(Command command);

// Reads the arguments after the program name: nothing, --help, --version,
// or a subcommand followed by its options (--code-fd N or --code-fd=N,
// --quiet or -q, --recursive or -r, for encrypt --force or -f, --help) and
// files, in any order; after "--" every argument is a file.
// The screens take --format F (or --format=F) alone; encrypt takes it and
// --stdout (one file), decode --stdout (any files); "-" must be the only
// file of encrypt or decode, without --recursive, and check takes no "-".
// `format_setting` is kFormatSetting's value (null when unset or empty):
// the format of the screens and encrypt when --format is not given; an
// unknown name in either is a usage error.
[[nodiscard]] Request parse_command_line(std::span<const char* const> args,
                                         const char* format_setting = nullptr);

// Where the quardel command keeps the user's personal copy:
// $XDG_DATA_HOME/quardel/quardel.exe, or ~/.local/share/quardel/quardel.exe.
[[nodiscard]] std::string personal_copy_path();

// The name the program was started by, for its messages: the last part of
// argv[0] ("quardel" from the quardel command, "quardel.exe" when the program
// file is run directly), or "quardel.exe" when there is none.
[[nodiscard]] std::string_view program_name(const char* argv0);

// The name the subcommands' messages on stderr begin with ("quardel: ..."):
// set once at start from program_name(), "quardel.exe" until then.
void set_message_name(std::string_view name);
[[nodiscard]] const std::string& message_name();

// The answers, written to `out`: the help text; the version with whether
// `block` is initialized and its fingerprint; the usage lines after `error`.
// `program` is the name from program_name.
void print_help(std::FILE* out, std::string_view program);
void print_version(std::FILE* out, const cipher::KeyBlock& block);
void print_usage_error(std::FILE* out, std::string_view program, const std::string& error);

// Answers a command line that asks for help, the version or is a usage error
// and returns the exit status: 0 for help and version, 2 for a usage error.
int answer_command_line(const Request& request, const cipher::KeyBlock& block,
                        std::string_view program);

}  // namespace quardel
